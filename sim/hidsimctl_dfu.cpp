// varnak-hidsim commands for the board's DFU interface (see sim/README.md).
#include "sim/simcontrol.h"
#include "sim/simdfu.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <climits>

namespace
{

using hidsim::Controller;
using hidsim::DfuConfig;

// The same exit status values as in hidsimctl.cpp, defined again in this anonymous namespace.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage(const QString &message)
{
    // The temporary stream flushes when it is destroyed; unlike the usage() in hidsimctl.cpp, it
    // prints no help hint.
    QTextStream(stderr) << "varnak-hidsim: " << message << "\n";
    return kExitUsage;
}

// The same rules as parseNumber: trimmed, 0x/0X for hex, otherwise decimal, and nullopt on bad
// text.
std::optional<qint64> number(const QString &text)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qint64 n = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                         ? t.mid(2).toLongLong(&ok, 16)
                         : t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// One set of options shared by plug-dfu and set-dfu; addTo must register them before the parser
// runs, and apply reads them afterwards.
struct ConfigOptions {
    QCommandLineOption maxsize{QStringLiteral("maxsize"), QString(), QStringLiteral("n")};
    QCommandLineOption boardId{QStringLiteral("board-id"), QString(), QStringLiteral("n")};
    QCommandLineOption info{QStringLiteral("info"), QString(), QStringLiteral("text")};
    QCommandLineOption eraseMs{QStringLiteral("erase-ms"), QString(), QStringLiteral("n")};
    QCommandLineOption writeMs{QStringLiteral("write-ms"), QString(), QStringLiteral("n")};
    QCommandLineOption eraseError{QStringLiteral("erase-error"), QString(), QStringLiteral("code")};
    QCommandLineOption writeError{QStringLiteral("write-error"), QString(),
                                  QStringLiteral("code[@n]")};
    QCommandLineOption statusFailAfter{QStringLiteral("status-fail-after"), QString(),
                                       QStringLiteral("n")};
    QCommandLineOption statusResult{QStringLiteral("status-result"), QString(),
                                    QStringLiteral("n")};
    QCommandLineOption commandResult{QStringLiteral("command-result"), QString(),
                                     QStringLiteral("cmd=n")};
    QCommandLineOption dataFailAt{QStringLiteral("data-fail-at"), QString(), QStringLiteral("n")};
    QCommandLineOption dataResult{QStringLiteral("data-result"), QString(), QStringLiteral("n")};
    QCommandLineOption clearFaults{QStringLiteral("clear-faults")};

    void addTo(QCommandLineParser &p)
    {
        p.addOptions({maxsize, boardId, info, eraseMs, writeMs, eraseError, writeError,
                      statusFailAfter, statusResult, commandResult, dataFailAt, dataResult,
                      clearFaults});
    }

    // Applies the options given; an error text on a bad value.
    QString apply(const QCommandLineParser &p, DfuConfig &c) const
    {
        // Resets only the fault fields to a fresh DfuConfig's values and keeps maxsize, board ID,
        // info and timings. It runs before the other options, so "--clear-faults --erase-error 3"
        // ends with only the erase error set.
        if (p.isSet(clearFaults)) {
            const DfuConfig fresh;
            c.eraseError = fresh.eraseError;
            c.writeError = fresh.writeError;
            c.writeErrorAt = fresh.writeErrorAt;
            c.statusFailAfter = fresh.statusFailAfter;
            c.statusResult = fresh.statusResult;
            c.commandResult.clear();
            c.dataFailAt = fresh.dataFailAt;
            c.dataResult = fresh.dataResult;
        }
        // An absent option leaves the field unchanged and returns true; a bad or out-of-range
        // value returns false. The value is cast to the field's own type, so --erase-ms -1 passes
        // while -2 fails.
        const auto get = [&](const QCommandLineOption &o, qint64 lo, qint64 hi, auto &out) -> bool {
            if (!p.isSet(o))
                return true;
            const auto n = number(p.value(o));
            if (!n || *n < lo || *n > hi)
                return false;
            out = std::remove_reference_t<decltype(out)>(*n);
            return true;
        };
        // The range 0..0xFFFFFFFF keeps both values within 32 unsigned bits.
        if (!get(maxsize, 0, 0xFFFFFFFFll, c.maxsize) || !get(boardId, 0, 0xFFFFFFFFll, c.boardId))
            return QStringLiteral("--maxsize/--board-id need a 32-bit number");
        if (!get(eraseMs, -1, INT_MAX, c.eraseMs) || !get(writeMs, -1, INT_MAX, c.writeMs))
            return QStringLiteral("--erase-ms/--write-ms need a number (-1 = never done)");
        if (!get(eraseError, 0, 255, c.eraseError))
            return QStringLiteral("--erase-error needs a code 0..255");
        if (!get(statusFailAfter, -1, INT_MAX, c.statusFailAfter) ||
            !get(statusResult, INT_MIN, INT_MAX, c.statusResult) ||
            !get(dataFailAt, 0, INT_MAX, c.dataFailAt) ||
            !get(dataResult, INT_MIN, INT_MAX, c.dataResult))
            return QStringLiteral("bad number");
        if (p.isSet(info))
            c.info = p.value(info).toLatin1();
        // Either CODE or CODE@N, with N defaulting to 1: "0x0e@3" gives code 14 at DATA report 3.
        // "5@" fails because number("") is nullopt, and N below 1 is rejected.
        if (p.isSet(writeError)) {
            const QStringList parts = p.value(writeError).split(QLatin1Char('@'));
            const auto code = number(parts[0]);
            const auto at = parts.size() > 1 ? number(parts[1]) : std::optional<qint64>(1);
            if (parts.size() > 2 || !code || *code < 0 || *code > 255 || !at || *at < 1)
                return QStringLiteral("--write-error needs CODE or CODE@N");
            c.writeError = quint8(*code);
            c.writeErrorAt = int(*at);
        }
        // Each value needs exactly one '=': "2=4" sets commandResult[2] to 4. Entries are added to
        // the existing map, which only --clear-faults empties first.
        for (const QString &v : p.values(commandResult)) {
            const QStringList parts = v.split(QLatin1Char('='));
            const auto cmd = parts.size() == 2 ? number(parts[0]) : std::nullopt;
            const auto n = parts.size() == 2 ? number(parts[1]) : std::nullopt;
            if (!cmd || !n)
                return QStringLiteral("--command-result needs CMD=N, e.g. 2=4");
            c.commandResult[int(*cmd)] = int(*n);
        }
        // An empty string means success; callers test isEmpty().
        return QString();
    }
};

// Starts from a default DfuConfig rather than a stored one, clears any earlier DFU state for this
// ID, writes the configuration, and then plugs the DFU device. If writing the configuration fails,
// && skips plug.
int plugDfu(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    ConfigOptions o;
    o.addTo(p);
    const QCommandLineOption serial(QStringLiteral("serial"), QString(), QStringLiteral("s"));
    const QCommandLineOption noSerial(QStringLiteral("no-serial"));
    const QCommandLineOption manufacturer(QStringLiteral("manufacturer"), QString(),
                                          QStringLiteral("s"));
    p.addOptions({serial, noSerial, manufacturer});
    if (!p.parse(args))
        return usage(p.errorText());
    if (p.positionalArguments().size() != 1)
        return usage(QStringLiteral("plug-dfu needs exactly one device ID"));
    const QString id = p.positionalArguments().first();
    if (!hidsim::Device::isValidId(id))
        return usage(QStringLiteral("invalid device ID '%1'").arg(id));
    hidsim::Device d = hidsim::dfuDevice(id, id);
    if (p.isSet(serial))
        d.serial = p.value(serial);
    if (p.isSet(noSerial))
        d.serial.reset();
    if (p.isSet(manufacturer))
        d.manufacturer = p.value(manufacturer);
    DfuConfig config;
    const QString error = o.apply(p, config);
    if (!error.isEmpty())
        return usage(error);
    hidsim::resetDfu(c.dir(), id);
    return hidsim::setDfuConfig(c.dir(), id, config) && c.plug(d) ? kExitOk : kExitFailed;
}

// Starts from the stored configuration for this ID, so only the options given change it.
int setDfu(Controller &c, const QStringList &args)
{
    QCommandLineParser p;
    ConfigOptions o;
    o.addTo(p);
    if (!p.parse(args))
        return usage(p.errorText());
    if (p.positionalArguments().size() != 1)
        return usage(QStringLiteral("set-dfu needs exactly one device ID"));
    const QString id = p.positionalArguments().first();
    DfuConfig config = hidsim::loadDfuConfig(c.dir(), id);
    const QString error = o.apply(p, config);
    if (!error.isEmpty())
        return usage(error);
    return hidsim::setDfuConfig(c.dir(), id, config) ? kExitOk : kExitFailed;
}

int dumpFlash(Controller &c, const QStringList &args)
{
    // Needs a device ID and at most one file name.
    if (args.isEmpty() || args.size() > 2)
        return usage(QStringLiteral("dfu-flash needs a device ID and optionally a file"));
    const QByteArray flash = hidsim::dfuFlash(c.dir(), args[0]);
    if (args.size() == 2) {
        QFile f(args[1]);
        // A failed open or a short write gives kExitFailed; the file receives the whole flash.
        if (!f.open(QIODevice::WriteOnly) || f.write(flash) != flash.size())
            return kExitFailed;
        return kExitOk;
    }
    // Without a file, prints the size and at most the first 256 bytes in hex.
    QTextStream(stdout) << flash.size() << " bytes\n" << hidsim::toHex(flash.left(256)) << "\n";
    return kExitOk;
}

} // namespace

QString dfuHelp()
{
    // Appended after kHelp when run handles --help.
    return QStringLiteral(R"(
DFU interface (product 0xa26e, "WDG DFU"):
  plug-dfu ID [--serial S|--no-serial] [--manufacturer S] [config options]
  set-dfu ID [config options]
      --maxsize N --board-id N --info TEXT
      --erase-ms N --write-ms N        how long Erasing/Writing stay set (-1 = forever)
      --erase-error CODE               device error while erasing
      --write-error CODE[@N]           device error after DATA report N (default 1)
      --status-fail-after N [--status-result R]   GET STAT fails after N reads since ERASE
      --command-result CMD=N           forced write result of a command (repeatable)
      --data-fail-at N [--data-result R]          DATA report N is written short
      --clear-faults
  dfu-flash ID [FILE]        the flash memory (to FILE, or size and first bytes)
  dfu-state ID               what the device is doing
A watchdog board told 0x13 comes back as its DFU interface; Launch (command 5)
brings the watchdog board back.
)");
}

// The DFU commands; false when `command` is none of them.
bool runDfuCommand(Controller &c, const QString &command, const QStringList &withName, int &rc)
{
    // Drops the program name for dfu-flash and dfu-state, which read their arguments directly.
    const QStringList rest = withName.mid(1);
    // For "dfu-state" with any argument count other than one, this chain returns false, so run
    // reports it as an unknown command.
    if (command == QLatin1String("plug-dfu"))
        rc = plugDfu(c, withName);
    else if (command == QLatin1String("set-dfu"))
        rc = setDfu(c, withName);
    else if (command == QLatin1String("dfu-flash"))
        rc = dumpFlash(c, rest);
    else if (command == QLatin1String("dfu-state") && rest.size() == 1) {
        // Prints the device's runtime state as JSON.
        QTextStream(stdout) << hidsim::dfuRuntime(c.dir(), rest[0]).toJson() << "\n";
        rc = kExitOk;
    } else
        return false;
    return true;
}
