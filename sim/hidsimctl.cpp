// varnak-hidsim: plugs, changes and unplugs simulated boards and reads the
// record of what the program exchanged with them. Usage in sim/README.md.

#include "sim/simcontrol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// DFU interface commands (hidsimctl_dfu.cpp).
QString dfuHelp();
bool runDfuCommand(hidsim::Controller &c, const QString &command, const QStringList &withName,
                   int &rc);

namespace
{

using hidsim::Controller;
using hidsim::Device;

// Exit status when the command did what was asked.
constexpr int kExitOk = 0;
// Exit status when an operation on the simulated boards failed, such as a device that is not
// plugged or a file that could not be written.
constexpr int kExitFailed = 1;
// Exit status for bad arguments; usage() returns it so callers can write `return usage(...)`.
constexpr int kExitUsage = 2;

// Built once on first use and shared by every caller; QTextStream buffers, so main flushes it
// before returning.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Same shared, buffered stream for stderr; usage() flushes it itself so the message appears even
// if the program stops afterwards.
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Prints the message and a pointer to the help on stderr, then returns kExitUsage.
int usage(const QString &message)
{
    err() << "varnak-hidsim: " << message << "\n"
          << "Run 'varnak-hidsim --help' or see sim/README.md.\n";
    err().flush();
    return kExitUsage;
}

// Printed by --help, followed by dfuHelp(); the options listed here have to match the ones each
// cmd* function registers.
const char kHelp[] = R"(Usage: varnak-hidsim [--dir DIR] COMMAND [ARGS]

Controls the simulated watchdog boards in DIR (default $VARNAK_SIM_DIR).

Commands:
  plug ID [options]          plug a board interface (replaces one with that ID)
      --model torva|selk|none  reports of a Torva (default), Selk, or none
      --ver TEXT               16-character version text (VER report)
      --serial S | --no-serial        default: the ID
      --manufacturer S | --no-manufacturer
      --product S | --no-product
      --vid N --pid N          USB identity (default 0x0483 0xa26d)
      --interface N --path P
      --status HEX | --temp C  status report (17 bytes) / temperature channel
      --report ID=HEX          any feature report (repeatable)
      --open-fails             opening this interface fails
      --open-denied            opening fails as for a node without permission (EACCES)
      --feature-result ID=N    forced return of a feature read (repeatable)
      --write-result N         forced return of every write
  set-status ID HEX|--temp C|--ch1 N --ch2 N --ch3-type N --ch3-value N --fraction N
  set-ver ID TEXT
  set-fault ID [--open-fails on|off] [--open-denied on|off] [--feature-result ID=N|ID=off]
               [--write-result N|off] [--feature-delay MS|off]
  unplug ID... | unplug --all
  list                       plugged interfaces and their reports
  records [--op OP] [--device ID]   the record of exchanges
  pings                      ping count, median and largest interval (ms)
  clear                      empty the record
  init-fails on|off          make hid_init fail
)";

// Leading and trailing whitespace is dropped, then a 0x or 0X prefix selects base 16 and anything
// else base 10: " 0x1F " gives 31 and "31" gives 31, but "1F" and "" give nullopt. A decimal sign
// is accepted, so "-1" gives -1.
std::optional<qint64> parseNumber(const QString &text)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qint64 n = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                         ? t.mid(2).toLongLong(&ok, 16)
                         : t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<quint16> parseU16(const QString &text)
{
    const auto n = parseNumber(text);
    // The range is checked on the 64-bit value before narrowing, so "0x10000" or "-1" is rejected
    // instead of wrapping to 0 or 0xFFFF.
    return n && *n >= 0 && *n <= 0xFFFF ? std::optional<quint16>(quint16(*n)) : std::nullopt;
}

std::optional<quint8> parseU8(const QString &text)
{
    const auto n = parseNumber(text);
    // Same check for a byte: 0..255, otherwise nullopt.
    return n && *n >= 0 && *n <= 0xFF ? std::optional<quint8>(quint8(*n)) : std::nullopt;
}

// Exact, case-sensitive matches only: "On" or "yes" give nullopt, which callers turn into a usage
// error.
std::optional<bool> parseOnOff(const QString &text)
{
    if (text == QLatin1String("on") || text == QLatin1String("1") || text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("off") || text == QLatin1String("0") ||
        text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<double> parseDouble(const QString &text)
{
    bool ok = false;
    // The whole text must be a number; "21.5C" fails.
    const double d = text.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// "ID=VALUE" with a report ID in decimal or 0x-hex.
bool splitAssignment(const QString &text, int &id, QString &value)
{
    const int eq = text.indexOf(QLatin1Char('='));
    // eq <= 0 rejects both text with no '=' (-1) and an empty ID such as "=05"; an empty value as
    // in "4=" passes and is left for the caller to reject.
    if (eq <= 0)
        return false;
    const auto rid = hidsim::parseReportId(text.left(eq));
    if (!rid)
        return false;
    id = *rid;
    value = text.mid(eq + 1);
    return true;
}

QString quoted(const std::optional<QString> &s)
{
    // An absent string prints as (none), while a present but empty one prints as "", so the two
    // cases stay distinguishable.
    return s ? QLatin1Char('"') + *s + QLatin1Char('"') : QStringLiteral("(none)");
}

// Prints one header line, one line per feature report, and a faults line only when at least one
// fault is set.
void printDevice(const Device &d)
{
    out() << d.id << "  " << QString::asprintf("%04x:%04x", d.vendorId, d.productId) << "  serial "
          << quoted(d.serial) << "  manufacturer " << quoted(d.manufacturer) << "  product "
          << quoted(d.product) << "  interface " << d.interfaceNumber << "  path "
          << d.effectivePath() << "\n";
    for (auto it = d.featureReports.cbegin(); it != d.featureReports.cend(); ++it) {
        out() << "  report " << it.key() << ": " << hidsim::toHex(it.value());
        // The VER report is also shown as text without its first byte; a report of one byte or
        // less has no text to show.
        if (it.key() == hidsim::kVerReportId && it.value().size() > 1)
            out() << "  (\"" << QString::fromLatin1(it.value().mid(1)) << "\")";
        out() << "\n";
    }
    QStringList faults;
    if (d.faults.openFails)
        faults << QStringLiteral("open_fails");
    if (d.faults.openDenied)
        faults << QStringLiteral("open_denied");
    for (auto it = d.faults.featureResult.cbegin(); it != d.faults.featureResult.cend(); ++it)
        faults << QStringLiteral("feature_result %1=%2").arg(it.key()).arg(it.value());
    if (d.faults.writeResult)
        faults << QStringLiteral("write_result %1").arg(*d.faults.writeResult);
    // A delay of 0 means no delay, so it is left out of the faults line.
    if (d.faults.featureDelayMs)
        faults << QStringLiteral("feature_delay_ms %1").arg(d.faults.featureDelayMs);
    if (!faults.isEmpty())
        out() << "  faults: " << faults.join(QStringLiteral(", ")) << "\n";
}

// Options shared by plug and set-status for the status report.
struct StatusOptions {
    // The option objects are shared so applyStatus can query the parser with the same instances
    // the command registered; set-status registers only temp.
    QCommandLineOption status{QStringLiteral("status"), QStringLiteral("Status report."),
                              QStringLiteral("hex")};
    QCommandLineOption temp{QStringLiteral("temp"), QStringLiteral("Temperature."),
                            QStringLiteral("celsius")};
};

// Applies --status / --temp; false with a message on a bad value.
bool applyStatus(const QCommandLineParser &p, const StatusOptions &o, Device &d, QString &error)
{
    // If both --status and --temp are given, setStatus runs first with the --status bytes and then
    // again with the temperature report.
    if (p.isSet(o.status)) {
        const auto bytes = hidsim::fromHex(p.value(o.status));
        if (!bytes) {
            error = QStringLiteral("--status needs hex bytes");
            return false;
        }
        d.setStatus(*bytes);
    }
    if (p.isSet(o.temp)) {
        const auto t = parseDouble(p.value(o.temp));
        if (!t) {
            error = QStringLiteral("--temp needs a number");
            return false;
        }
        // Channels 1 and 2 are fixed at 0 here; set-status lets them be chosen with --ch1 and
        // --ch2.
        d.setStatus(hidsim::temperatureStatus(0, 0, *t));
    }
    return true;
}

// Builds the device from the model preset, then applies each given option over it. Every bad value
// returns a usage error before Controller::plug is called, so nothing is written on a usage error.
// args starts with the program name for QCommandLineParser.
int cmdPlug(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    StatusOptions so;
    // The default value makes --model torva when the option is absent.
    const QCommandLineOption model(QStringLiteral("model"), QString(), QStringLiteral("m"),
                                   QStringLiteral("torva"));
    const QCommandLineOption ver(QStringLiteral("ver"), QString(), QStringLiteral("text"));
    const QCommandLineOption serial(QStringLiteral("serial"), QString(), QStringLiteral("s"));
    const QCommandLineOption noSerial(QStringLiteral("no-serial"));
    const QCommandLineOption manufacturer(QStringLiteral("manufacturer"), QString(),
                                          QStringLiteral("s"));
    const QCommandLineOption noManufacturer(QStringLiteral("no-manufacturer"));
    const QCommandLineOption product(QStringLiteral("product"), QString(), QStringLiteral("s"));
    const QCommandLineOption noProduct(QStringLiteral("no-product"));
    const QCommandLineOption vid(QStringLiteral("vid"), QString(), QStringLiteral("n"));
    const QCommandLineOption pid(QStringLiteral("pid"), QString(), QStringLiteral("n"));
    const QCommandLineOption iface(QStringLiteral("interface"), QString(), QStringLiteral("n"));
    const QCommandLineOption path(QStringLiteral("path"), QString(), QStringLiteral("p"));
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("id=hex"));
    const QCommandLineOption openFails(QStringLiteral("open-fails"));
    const QCommandLineOption openDenied(QStringLiteral("open-denied"));
    const QCommandLineOption featureResult(QStringLiteral("feature-result"), QString(),
                                           QStringLiteral("id=n"));
    const QCommandLineOption writeResult(QStringLiteral("write-result"), QString(),
                                         QStringLiteral("n"));
    p.addOptions({so.status, so.temp, model, ver, serial, noSerial, manufacturer, noManufacturer,
                  product, noProduct, vid, pid, iface, path, report, openFails, openDenied,
                  featureResult, writeResult});
    p.addPositionalArgument(QStringLiteral("id"), QString());
    if (!p.parse(args))
        return usage(p.errorText());
    if (p.positionalArguments().size() != 1)
        return usage(QStringLiteral("plug needs exactly one device ID"));
    const QString id = p.positionalArguments().first();
    if (!Device::isValidId(id))
        return usage(
            QStringLiteral("invalid device ID '%1' (letters, digits, _ - . only)").arg(id));

    // With --model none, only id and serial are set on a default Device, so it starts without the
    // preset's reports.
    Device d;
    const QString m = p.value(model);
    if (m == QLatin1String("torva")) {
        d = Device::torva(id, id);
    } else if (m == QLatin1String("selk")) {
        d = Device::selk(id, id);
    } else if (m == QLatin1String("none")) {
        d.id = id;
        d.serial = id;
    } else {
        return usage(QStringLiteral("--model is torva, selk or none"));
    }
    // Applied after the preset, so it overrides the preset's version text; QString::toLatin1 turns
    // characters outside Latin-1 into '?'.
    if (p.isSet(ver))
        d.setVer(p.value(ver).toLatin1());
    if (p.isSet(serial))
        d.serial = p.value(serial);
    // Tested after --serial, so giving both --serial and --no-serial leaves the serial absent; the
    // same holds for manufacturer and product.
    if (p.isSet(noSerial))
        d.serial.reset();
    if (p.isSet(manufacturer))
        d.manufacturer = p.value(manufacturer);
    if (p.isSet(noManufacturer))
        d.manufacturer.reset();
    if (p.isSet(product))
        d.product = p.value(product);
    if (p.isSet(noProduct))
        d.product.reset();
    if (p.isSet(vid)) {
        const auto n = parseU16(p.value(vid));
        if (!n)
            return usage(QStringLiteral("--vid needs a number 0..0xffff"));
        d.vendorId = *n;
    }
    if (p.isSet(pid)) {
        const auto n = parseU16(p.value(pid));
        if (!n)
            return usage(QStringLiteral("--pid needs a number 0..0xffff"));
        d.productId = *n;
    }
    if (p.isSet(iface)) {
        const auto n = parseNumber(p.value(iface));
        // -1 is accepted along with 0..255.
        if (!n || *n < -1 || *n > 255)
            return usage(QStringLiteral("--interface needs a number -1..255"));
        d.interfaceNumber = int(*n);
    }
    if (p.isSet(path))
        d.path = p.value(path);
    QString error;
    if (!applyStatus(p, so, d, error))
        return usage(error);
    // Each --report sets one entry by ID; a repeated ID keeps the last value given.
    for (const QString &r : p.values(report)) {
        int rid = 0;
        QString hex;
        std::optional<QByteArray> bytes;
        // bytes is assigned inside the condition; short-circuit evaluation means fromHex runs only
        // after the split succeeded.
        if (!splitAssignment(r, rid, hex) || !(bytes = hidsim::fromHex(hex)))
            return usage(QStringLiteral("--report needs ID=HEX, e.g. 4=\"04 01 00\""));
        d.featureReports[rid] = *bytes;
    }
    // The flags are assigned from whether the option was present, not combined with whatever the
    // preset had.
    d.faults.openFails = p.isSet(openFails);
    d.faults.openDenied = p.isSet(openDenied);
    for (const QString &r : p.values(featureResult)) {
        int rid = 0;
        QString value;
        std::optional<qint64> n;
        if (!splitAssignment(r, rid, value) || !(n = parseNumber(value)))
            return usage(QStringLiteral("--feature-result needs ID=N, e.g. 2=5"));
        // The forced return is stored per report ID; a repeated ID keeps the last value.
        d.faults.featureResult[rid] = int(*n);
    }
    if (p.isSet(writeResult)) {
        const auto n = parseNumber(p.value(writeResult));
        if (!n)
            return usage(QStringLiteral("--write-result needs a number"));
        d.faults.writeResult = int(*n);
    }
    // plug replaces a device with the same ID; a failure is reported as the devices directory not
    // being writable.
    if (!c.plug(d)) {
        err() << "varnak-hidsim: cannot write " << c.devicesDir() << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

// Loads a plugged device for the set-* commands.
std::optional<Device> plugged(Controller &c, const QString &id)
{
    auto d = c.device(id);
    if (!d)
        err() << "varnak-hidsim: no device '" << id << "' plugged\n";
    return d;
}

// Reads the plugged device, replaces its status report, and plugs the whole device back. The
// status comes either from a HEX positional or from the channel options, each of which defaults to
// "0".
int cmdSetStatus(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    StatusOptions so;
    const QCommandLineOption ch1(QStringLiteral("ch1"), QString(), QStringLiteral("n"), "0");
    const QCommandLineOption ch2(QStringLiteral("ch2"), QString(), QStringLiteral("n"), "0");
    const QCommandLineOption ch3Type(QStringLiteral("ch3-type"), QString(), QStringLiteral("n"),
                                     "0");
    const QCommandLineOption ch3Value(QStringLiteral("ch3-value"), QString(), QStringLiteral("n"),
                                      "0");
    const QCommandLineOption fraction(QStringLiteral("fraction"), QString(), QStringLiteral("n"),
                                      "0");
    p.addOptions({so.temp, ch1, ch2, ch3Type, ch3Value, fraction});
    if (!p.parse(args))
        return usage(p.errorText());
    const QStringList pos = p.positionalArguments();
    // One or two positionals: the device ID and optionally the raw status bytes.
    if (pos.isEmpty() || pos.size() > 2)
        return usage(QStringLiteral("set-status needs a device ID and optionally HEX bytes"));
    auto d = plugged(c, pos[0]);
    if (!d)
        return kExitFailed;

    // With raw bytes given, every channel option and --temp is ignored.
    if (pos.size() == 2) {
        const auto bytes = hidsim::fromHex(pos[1]);
        if (!bytes)
            return usage(QStringLiteral("status must be hex bytes, e.g. \"04 01 00 03 17 88 13\""));
        d->setStatus(*bytes);
    } else {
        // ch1 and ch2 are checked on both the temperature path and the raw-channel path.
        const auto c1 = parseU8(p.value(ch1));
        const auto c2 = parseU8(p.value(ch2));
        if (!c1 || !c2)
            return usage(QStringLiteral("--ch1/--ch2 need a byte value"));
        // --temp takes precedence; --ch3-type, --ch3-value and --fraction are then ignored.
        if (p.isSet(so.temp)) {
            const auto t = parseDouble(p.value(so.temp));
            if (!t)
                return usage(QStringLiteral("--temp needs a number"));
            d->setStatus(hidsim::temperatureStatus(*c1, *c2, *t));
        } else {
            const auto t = parseU8(p.value(ch3Type));
            const auto v = parseU8(p.value(ch3Value));
            // The fraction is 16-bit, unlike the other channel values, which are bytes.
            const auto f = parseU16(p.value(fraction));
            if (!t || !v || !f)
                return usage(
                    QStringLiteral("--ch3-type/--ch3-value need a byte, --fraction 0..65535"));
            d->setStatus(hidsim::statusReport(*c1, *c2, *t, *v, *f));
        }
    }
    // Writes the changed device back under the same ID.
    return c.plug(*d) ? kExitOk : kExitFailed;
}

int cmdSetVer(Controller &c, const QStringList &args)
{
    // No parser is used here, so args has no program name: exactly the ID and the text.
    if (args.size() != 2)
        return usage(QStringLiteral("set-ver needs a device ID and a 16-character text"));
    auto d = plugged(c, args[0]);
    if (!d)
        return kExitFailed;
    d->setVer(args[1].toLatin1());
    return c.plug(*d) ? kExitOk : kExitFailed;
}

// Reads the device and changes only the faults named by the options given; every other fault keeps
// its current value.
int cmdSetFault(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption openFails(QStringLiteral("open-fails"), QString(),
                                       QStringLiteral("on|off"));
    const QCommandLineOption openDenied(QStringLiteral("open-denied"), QString(),
                                        QStringLiteral("on|off"));
    const QCommandLineOption featureResult(QStringLiteral("feature-result"), QString(),
                                           QStringLiteral("id=n|id=off"));
    const QCommandLineOption writeResult(QStringLiteral("write-result"), QString(),
                                         QStringLiteral("n|off"));
    const QCommandLineOption featureDelay(QStringLiteral("feature-delay"), QString(),
                                          QStringLiteral("ms|off"));
    p.addOptions({openFails, openDenied, featureResult, writeResult, featureDelay});
    if (!p.parse(args))
        return usage(p.errorText());
    if (p.positionalArguments().size() != 1)
        return usage(QStringLiteral("set-fault needs one device ID"));
    auto d = plugged(c, p.positionalArguments().first());
    if (!d)
        return kExitFailed;
    if (p.isSet(openFails)) {
        const auto on = parseOnOff(p.value(openFails));
        if (!on)
            return usage(QStringLiteral("--open-fails is on or off"));
        d->faults.openFails = *on;
    }
    if (p.isSet(openDenied)) {
        const auto on = parseOnOff(p.value(openDenied));
        if (!on)
            return usage(QStringLiteral("--open-denied is on or off"));
        d->faults.openDenied = *on;
    }
    // Processed left to right: "--feature-result 2=5 --feature-result 2=off" leaves no forced
    // result for report 2.
    for (const QString &r : p.values(featureResult)) {
        int rid = 0;
        QString value;
        if (!splitAssignment(r, rid, value))
            return usage(QStringLiteral("--feature-result needs ID=N or ID=off"));
        if (value == QLatin1String("off")) {
            // off removes the forced result for that report ID; removing one that is not set does
            // nothing.
            d->faults.featureResult.remove(rid);
            continue;
        }
        const auto n = parseNumber(value);
        if (!n)
            return usage(QStringLiteral("--feature-result needs ID=N or ID=off"));
        d->faults.featureResult[rid] = int(*n);
    }
    if (p.isSet(writeResult)) {
        if (p.value(writeResult) == QLatin1String("off")) {
            d->faults.writeResult.reset();
        } else {
            const auto n = parseNumber(p.value(writeResult));
            if (!n)
                return usage(QStringLiteral("--write-result needs a number or off"));
            d->faults.writeResult = int(*n);
        }
    }
    if (p.isSet(featureDelay)) {
        const QString v = p.value(featureDelay);
        // off maps to 0, the same as --feature-delay 0, and printDevice hides a delay of 0. The
        // upper limit of 600000 ms is ten minutes.
        const auto n = v == QLatin1String("off") ? std::optional<qint64>(0) : parseNumber(v);
        if (!n || *n < 0 || *n > 600000)
            return usage(QStringLiteral("--feature-delay needs 0..600000 ms or off"));
        d->faults.featureDelayMs = int(*n);
    }
    return c.plug(*d) ? kExitOk : kExitFailed;
}

int cmdUnplug(Controller &c, const QStringList &args)
{
    // --all is recognised only as the sole argument; in "a --all" it is taken as a device ID.
    if (args == QStringList{QStringLiteral("--all")}) {
        c.unplugAll();
        return kExitOk;
    }
    if (args.isEmpty())
        return usage(QStringLiteral("unplug needs device IDs or --all"));
    int rc = kExitOk;
    // An unknown ID does not stop the loop: the other IDs are still unplugged and the exit status
    // becomes kExitFailed.
    for (const QString &id : args) {
        if (!c.unplug(id)) {
            err() << "varnak-hidsim: no device '" << id << "' plugged\n";
            rc = kExitFailed;
        }
    }
    return rc;
}

int cmdRecords(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption op(QStringLiteral("op"), QString(), QStringLiteral("op"));
    const QCommandLineOption device(QStringLiteral("device"), QString(), QStringLiteral("id"));
    p.addOptions({op, device});
    if (!p.parse(args))
        return usage(p.errorText());
    // Both filters must match, by exact string comparison. Each line is usec, device, op and
    // result, plus the data in hex when there is any.
    for (const hidsim::Record &r : c.records()) {
        if (p.isSet(op) && r.op != p.value(op))
            continue;
        if (p.isSet(device) && r.device != p.value(device))
            continue;
        out() << r.usec << ' ' << r.device << ' ' << r.op << ' ' << r.result;
        if (!r.data.isEmpty())
            out() << ' ' << hidsim::toHex(r.data);
        out() << "\n";
    }
    return kExitOk;
}

// Global options are scanned by hand so that options after the command reach only that command's
// parser. For example, ["prog", "--dir", "/tmp/s", "list"] sets dir to "/tmp/s" and i to 3, and
// the command is "list".
int run(const QStringList &arguments)
{
    // Global options come before the command; the rest belongs to it.
    QString dir = Controller::defaultDir();
    // Index 0 is the program name.
    int i = 1;
    while (i < arguments.size() && arguments[i].startsWith(QLatin1Char('-'))) {
        const QString a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out() << kHelp << dfuHelp();
            return kExitOk;
        }
        // A --dir with no following value falls through to the unknown-option error.
        if (a == QLatin1String("--dir") && i + 1 < arguments.size()) {
            dir = arguments[i + 1];
            i += 2;
        } else if (a.startsWith(QLatin1String("--dir="))) {
            dir = a.mid(6);
            ++i;
        } else {
            return usage(QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    // Checked before the directory, so a missing command is reported even when no directory is
    // known.
    if (i >= arguments.size())
        return usage(QStringLiteral("no command given"));
    if (dir.isEmpty())
        return usage(QStringLiteral("no directory: set VARNAK_SIM_DIR or pass --dir"));

    Controller c(dir);
    const QString command = arguments[i];
    // set-ver, unplug and init-fails read rest directly; the parser-based commands get withName.
    const QStringList rest = arguments.mid(i + 1);
    // QCommandLineParser wants the program name first.
    const QStringList withName = QStringList{arguments[0]} + rest;

    if (command == QLatin1String("plug"))
        return cmdPlug(c, withName);
    if (command == QLatin1String("set-status"))
        return cmdSetStatus(c, withName);
    if (command == QLatin1String("set-ver"))
        return cmdSetVer(c, rest);
    if (command == QLatin1String("set-fault"))
        return cmdSetFault(c, withName);
    if (command == QLatin1String("unplug"))
        return cmdUnplug(c, rest);
    if (command == QLatin1String("list")) {
        for (const Device &d : c.devices())
            printDevice(d);
        // The init-fails line appears only when it is on.
        if (c.initFails())
            out() << "init-fails: on\n";
        return kExitOk;
    }
    if (command == QLatin1String("records"))
        return cmdRecords(c, withName);
    if (command == QLatin1String("pings")) {
        const hidsim::PingStats s = c.pingStats();
        out() << "pings " << s.count << " median " << QString::number(s.medianMs, 'f', 1)
              << " ms largest " << QString::number(s.largestMs, 'f', 1) << " ms\n";
        return kExitOk;
    }
    if (command == QLatin1String("clear")) {
        c.clearRecords();
        return kExitOk;
    }
    if (command == QLatin1String("init-fails")) {
        // Needs exactly one argument that parseOnOff accepts.
        const auto on = rest.size() == 1 ? parseOnOff(rest[0]) : std::nullopt;
        if (!on)
            return usage(QStringLiteral("init-fails needs on or off"));
        return c.setInitFails(*on) ? kExitOk : kExitFailed;
    }
    int rc = kExitOk;
    // The DFU commands are tried last; rc is meaningful only when runDfuCommand returns true.
    if (runDfuCommand(c, command, withName, rc))
        return rc;
    return usage(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    // Needed before QCoreApplication::arguments(), which reads argc and argv through it.
    QCoreApplication app(argc, argv);
    const int rc = run(QCoreApplication::arguments());
    // The static streams buffer output, so they are flushed before the process exits.
    out().flush();
    err().flush();
    return rc;
}
