/*
 * Simulates the board's firmware-update mode on top of the device files. For each device id, a
 * folder from dfuDir holds <id>.json (sizes, timings and injected faults, written by
 * setDfuConfig), <id>.state (address, erase size, busy deadlines, error, flags, counters),
 * <id>.flash (the flash image) and <id>.board (the watchdog device saved during the update).
 * dfuWrite loads config and runtime, applies one report and saves the runtime; dfuFeatureReport
 * saves only when it counts status reads. Runtime from an older plug-in instance is discarded.
 * watchdogWrite saves the watchdog device and replugs a DFU device, and the launch command replugs
 * the saved board.
 */
#include "simdfu.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace hidsim
{

namespace
{

constexpr char kConfigSuffix[] = ".json";
constexpr char kStateSuffix[] = ".state";
constexpr char kFlashSuffix[] = ".flash";
constexpr char kBoardSuffix[] = ".board";
// The info text follows the report ID byte, so it is one byte shorter than the report.
constexpr int kInfoTextLength = kDfuInfoLength - 1;

// Only whole JSON numbers within [lo, hi] are taken; a missing key, a numeric string or a fraction
// returns fallback.
int intField(const QJsonObject &o, const char *key, int fallback, qint64 lo = INT_MIN,
             qint64 hi = INT_MAX)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    return d >= double(lo) && d <= double(hi) && d == double(qint64(d)) ? int(qint64(d)) : fallback;
}

qint64 int64Field(const QJsonObject &o, const char *key, qint64 fallback)
{
    // 64-bit values travel as strings: a JSON number loses digits past 2^53.
    bool ok = false;
    // A missing or non-string value becomes an empty string, which fails toLongLong and returns
    // fallback.
    const qint64 n = o.value(QLatin1String(key)).toString().toLongLong(&ok);
    return ok ? n : fallback;
}

quint32 u32Field(const QJsonObject &o, const char *key, quint32 fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers from 0 to 2^32-1 only.
        if (d >= 0 && d <= 4294967295.0 && d == double(qint64(d)))
            return quint32(qint64(d));
    }
    return fallback;
}

void putLe32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(quint8(v >> (8 * i)));
}

quint32 le32(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

QByteArray readFile(const QString &path, qint64 limit = kMaxControlFileSize)
{
    QFile f(path);
    // A missing, unreadable or oversized file all give an empty array, which the fromJson
    // functions turn into defaults.
    if (!f.open(QIODevice::ReadOnly) || f.size() > limit)
        return QByteArray();
    return f.readAll();
}

bool busy(qint64 until, qint64 now)
{
    // -1 means busy indefinitely, 0 means never busy, anything else is busy until that monotonic
    // time: until = now + 5000 keeps it busy for 5 ms.
    return until == -1 || (until > 0 && now < until);
}

qint64 deadline(int ms)
{
    // A negative timing gives -1 (busy forever); 0 gives the current time, which busy() already
    // treats as passed.
    return ms < 0 ? -1 : monotonicUsec() + qint64(ms) * 1000;
}

DfuRuntime loadRuntime(const QString &dir, const Device &d)
{
    DfuRuntime r = DfuRuntime::fromJson(readFile(dfuFile(dir, d.id, kStateSuffix)));
    // State saved under an earlier plug-in instance is thrown away, so a replugged board starts
    // from a fresh runtime stamped with the current instance.
    if (r.instance != d.instance) {
        r = DfuRuntime();
        r.instance = d.instance;
    }
    return r;
}

void saveRuntime(const QString &dir, const Device &d, const DfuRuntime &r)
{
    const QString path = dfuFile(dir, d.id, kStateSuffix);
    // The folder is created and the write retried only when the first attempt fails, keeping the
    // usual case to one write.
    if (!writeFileAtomically(path, r.toJson()) && QDir().mkpath(dfuDir(dir)))
        writeFileAtomically(path, r.toJson());
}

// Writes a device file under a new plug-in instance: handles opened on the
// old one are dead, as after a USB re-enumeration.
bool replug(const QString &dir, Device d)
{
    // A new UUID is always drawn; the path follows the devices/<id>.json layout of Controller.
    d.instance = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return writeFileAtomically(dir + QStringLiteral("/devices/") + d.id + QStringLiteral(".json"),
                               d.toJson());
}

// DATA: up to 56 bytes at the current address, within the erased size; only
// erased (0xFF) bytes can be written.
void writeData(const QString &dir, const Device &d, const DfuConfig &c, DfuRuntime &r,
               const unsigned char *payload)
{
    ++r.dataReports;
    // A DATA report while a write is still in progress sets error 2 and is still counted; the
    // address does not move.
    if (busy(r.writeUntil, monotonicUsec())) {
        r.error = 2; // busy
        return;
    }
    // The deadline is set before the address checks, so even a rejected report keeps the board
    // busy for writeMs.
    r.writeUntil = deadline(c.writeMs);
    // eraseSize -1 means nothing has been erased since the runtime was reset.
    if (r.eraseSize < 0 || qint64(r.address) >= r.eraseSize) {
        r.error = kDfuErrorInvalidAddress;
        return;
    }
    // The last chunk is shortened to the erased size: with eraseSize 100 and address 56, n is 44
    // and only 44 payload bytes are used.
    const int n = int(std::min<qint64>(kDfuChunk, r.eraseSize - r.address));
    QFile flash(dfuFile(dir, d.id, kFlashSuffix));
    if (!flash.open(QIODevice::ReadWrite) || !flash.seek(r.address)) {
        r.error = 1; // flash operation
        return;
    }
    const QByteArray current = flash.read(n);
    // Every byte in range must still be 0xFF, so writing the same range twice fails as not erased;
    // a flash file shorter than expected gives the same error.
    if (current.size() != n || current.count(char(0xFF)) != n) {
        r.error = kDfuErrorNotErased;
        return;
    }
    flash.seek(r.address);
    flash.write(reinterpret_cast<const char *>(payload), n);
    // The address moves a full chunk even after a shortened one, so it passes eraseSize and the
    // next DATA report gets an invalid-address error.
    r.address += kDfuChunk;
    // The injected error fires on the writeErrorAt-th DATA report counted since the erase, after
    // the data was written; writeErrorAt 0 never matches because the counter is at least 1 here.
    if (c.writeError && r.dataReports == c.writeErrorAt)
        r.error = c.writeError;
}

void erase(const QString &dir, const Device &d, const DfuConfig &c, DfuRuntime &r, quint32 size)
{
    // Setting statusReads to 0 re-arms the status-read counting in dfuFeatureReport, which counts
    // only while statusReads is not negative.
    r.statusReads = 0;
    r.dataReports = 0;
    r.address = 0;
    r.writeUntil = 0;
    // An oversized erase sets the error but keeps the previous flash file and eraseSize; the
    // address and counters are already reset.
    if (size > c.maxsize) {
        r.error = kDfuErrorOverrun;
        return;
    }
    QDir().mkpath(dfuDir(dir));
    // The new image is size bytes of 0xFF, the erased state writeData checks for.
    writeFileAtomically(dfuFile(dir, d.id, kFlashSuffix), QByteArray(int(size), char(0xFF)));
    r.eraseSize = size;
    r.eraseUntil = deadline(c.eraseMs);
    // eraseError replaces any earlier error, so the default 0 clears it.
    r.error = c.eraseError;
}

} // namespace

qint64 monotonicUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Microseconds of CLOCK_MONOTONIC, the same clock as Record::usec.
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

QByteArray DfuConfig::toJson() const
{
    QJsonObject o;
    // Stored as doubles, which hold every 32-bit value exactly.
    o.insert(QStringLiteral("maxsize"), double(maxsize));
    o.insert(QStringLiteral("board_id"), double(boardId));
    o.insert(QStringLiteral("info"), QString::fromLatin1(info));
    o.insert(QStringLiteral("erase_ms"), eraseMs);
    o.insert(QStringLiteral("write_ms"), writeMs);
    QJsonObject f;
    f.insert(QStringLiteral("erase_error"), eraseError);
    f.insert(QStringLiteral("write_error"), writeError);
    f.insert(QStringLiteral("write_error_at"), writeErrorAt);
    f.insert(QStringLiteral("status_fail_after"), statusFailAfter);
    f.insert(QStringLiteral("status_result"), statusResult);
    QJsonObject cr;
    for (auto it = commandResult.cbegin(); it != commandResult.cend(); ++it)
        cr.insert(QString::number(it.key()), it.value());
    f.insert(QStringLiteral("command_result"), cr);
    f.insert(QStringLiteral("data_fail_at"), dataFailAt);
    f.insert(QStringLiteral("data_result"), dataResult);
    o.insert(QStringLiteral("faults"), f);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

DfuConfig DfuConfig::fromJson(const QByteArray &json)
{
    DfuConfig c;
    // Invalid or empty JSON gives an empty object, so every field keeps its default.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    c.maxsize = u32Field(o, "maxsize", c.maxsize);
    c.boardId = u32Field(o, "board_id", c.boardId);
    const QJsonValue info = o.value(QLatin1String("info"));
    if (info.isString())
        c.info = info.toString().toLatin1();
    // The -1 lower bound admits negative timings, which deadline() turns into a board that stays
    // busy.
    c.eraseMs = intField(o, "erase_ms", c.eraseMs, -1);
    c.writeMs = intField(o, "write_ms", c.writeMs, -1);
    const QJsonObject f = o.value(QLatin1String("faults")).toObject();
    c.eraseError = quint8(intField(f, "erase_error", c.eraseError, 0, 255));
    c.writeError = quint8(intField(f, "write_error", c.writeError, 0, 255));
    c.writeErrorAt = intField(f, "write_error_at", c.writeErrorAt, 0);
    // A negative statusFailAfter switches status-read counting off.
    c.statusFailAfter = intField(f, "status_fail_after", c.statusFailAfter, -1);
    c.statusResult = intField(f, "status_result", c.statusResult);
    const QJsonObject cr = f.value(QLatin1String("command_result")).toObject();
    for (auto it = cr.constBegin(); it != cr.constEnd(); ++it) {
        bool ok = false;
        const int code = it.key().toInt(&ok);
        // Non-numeric keys or non-number values are skipped.
        if (ok && it.value().isDouble())
            c.commandResult.insert(code, it.value().toInt());
    }
    c.dataFailAt = intField(f, "data_fail_at", c.dataFailAt, 0);
    c.dataResult = intField(f, "data_result", c.dataResult);
    return c;
}

bool DfuConfig::operator==(const DfuConfig &o) const
{
    // Two configs are equal exactly when their serialised JSON is identical.
    return toJson() == o.toJson();
}

QByteArray DfuRuntime::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("instance"), instance);
    o.insert(QStringLiteral("address"), double(address));
    // 64-bit fields go out as decimal strings and come back through int64Field.
    o.insert(QStringLiteral("erase_size"), QString::number(eraseSize));
    o.insert(QStringLiteral("erase_until"), QString::number(eraseUntil));
    o.insert(QStringLiteral("write_until"), QString::number(writeUntil));
    o.insert(QStringLiteral("error"), error);
    o.insert(QStringLiteral("flags"), flags);
    o.insert(QStringLiteral("status_reads"), statusReads);
    o.insert(QStringLiteral("data_reports"), dataReports);
    // Compact output, since this file is rewritten on every DATA report.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

DfuRuntime DfuRuntime::fromJson(const QByteArray &json)
{
    DfuRuntime r;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    r.instance = o.value(QLatin1String("instance")).toString();
    r.address = u32Field(o, "address", 0);
    // Missing fields read as nothing erased (-1) and status counting off (-1).
    r.eraseSize = int64Field(o, "erase_size", -1);
    r.eraseUntil = int64Field(o, "erase_until", 0);
    r.writeUntil = int64Field(o, "write_until", 0);
    r.error = quint8(intField(o, "error", 0, 0, 255));
    r.flags = quint8(intField(o, "flags", 0, 0, 255));
    r.statusReads = intField(o, "status_reads", -1, -1);
    r.dataReports = intField(o, "data_reports", 0, 0);
    return r;
}

// Only product id, product name and serial differ from a default Device; the status and info
// answers come from dfuFeatureReport, not featureReports.
Device dfuDevice(const QString &id, const std::optional<QString> &serial)
{
    Device d;
    d.id = id;
    d.productId = kDfuProductId;
    d.product = QString::fromLatin1(kDfuProduct);
    d.serial = serial;
    return d;
}

// Vendor and product id alone decide DFU mode.
bool isDfuDevice(const Device &d)
{
    return d.vendorId == kVendorId && d.productId == kDfuProductId;
}

QString dfuDir(const QString &simDir)
{
    return simDir + QLatin1Char('/') + QLatin1String(kDfuFolder);
}

QString dfuFile(const QString &simDir, const QString &id, const char *suffix)
{
    return dfuDir(simDir) + QLatin1Char('/') + id + QLatin1String(suffix);
}

DfuConfig loadDfuConfig(const QString &simDir, const QString &id)
{
    return DfuConfig::fromJson(readFile(dfuFile(simDir, id, kConfigSuffix)));
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // No fsync: the files are scratch state, and the benchmark flashes
    // thousands of reports through them.
    QByteArray tmp = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the temporary next to the target, so rename() replaces the target in one
    // step and readers see either old or new contents.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A write error or a zero-byte write abandons the file.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    // On any failure the temporary is unlinked and the target stays unchanged.
    if (!ok || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

bool setDfuConfig(const QString &simDir, const QString &id, const DfuConfig &config)
{
    // The id becomes a file name, so invalid ids are refused before anything is created.
    return Device::isValidId(id) && QDir().mkpath(dfuDir(simDir)) &&
           writeFileAtomically(dfuFile(simDir, id, kConfigSuffix), config.toJson());
}

QByteArray dfuFlash(const QString &simDir, const QString &id)
{
    // The flash image may exceed the control-file limit, so the limit is raised to UINT_MAX.
    return readFile(dfuFile(simDir, id, kFlashSuffix), qint64(UINT_MAX));
}

DfuRuntime dfuRuntime(const QString &simDir, const QString &id)
{
    return DfuRuntime::fromJson(readFile(dfuFile(simDir, id, kStateSuffix)));
}

void resetDfu(const QString &simDir, const QString &id)
{
    // Runtime, flash and saved board are removed, while the config file stays, so injected faults
    // survive a reset.
    for (const char *suffix : {kStateSuffix, kFlashSuffix, kBoardSuffix})
        QFile::remove(dfuFile(simDir, id, suffix));
}

std::optional<DfuFeature> dfuFeatureReport(const QString &dir, const Device &d, int reportId)
{
    // nullopt for any non-DFU device or any report ID other than status and info.
    if (!isDfuDevice(d) || (reportId != kDfuStatusReportId && reportId != kDfuInfoReportId))
        return std::nullopt;
    const DfuConfig c = loadDfuConfig(dir, d.id);
    DfuFeature out;
    // Zero-filled info report: ID then at most kInfoTextLength bytes of the config text; a shorter
    // text leaves zeros after it.
    if (reportId == kDfuInfoReportId) {
        out.report = QByteArray(kDfuInfoLength, '\0');
        out.report[0] = char(kDfuInfoReportId);
        const QByteArray text = c.info.left(kInfoTextLength);
        std::memcpy(out.report.data() + 1, text.constData(), size_t(text.size()));
        return out;
    }

    DfuRuntime r = loadRuntime(dir, d);
    // Reads are counted only for the fault that needs them: a status poll
    // per 56-byte report must stay cheap for the flash benchmark.
    if (r.statusReads >= 0 && c.statusFailAfter >= 0) {
        ++r.statusReads;
        saveRuntime(dir, d, r);
        // With statusFailAfter 3, reads 1 to 3 are normal and read 4 onwards carry statusResult as
        // forcedResult; the report is still built.
        if (r.statusReads > c.statusFailAfter)
            out.forcedResult = c.statusResult;
    }

    const qint64 now = monotonicUsec();
    // Busy bits are computed from the deadlines at read time and added to the saved flags.
    quint8 state = r.flags;
    if (busy(r.eraseUntil, now))
        state |= DfuErasing;
    if (busy(r.writeUntil, now))
        state |= DfuWriting;
    out.report = QByteArray(kDfuStatusLength, '\0');
    out.report[0] = char(kDfuStatusReportId);
    out.report[1] = char(state);
    out.report[2] = char(r.error);
    // Layout: ID, state, error, then little-endian address at 3, maxsize at 7 and boardId at 11.
    putLe32(out.report, 3, r.address);
    putLe32(out.report, 7, c.maxsize);
    putLe32(out.report, 11, c.boardId);
    return out;
}

int dfuWrite(const QString &dir, const Device &d, const unsigned char *data, size_t length,
             int result)
{
    // Non-DFU devices and results of zero or less pass through unchanged.
    if (!isDfuDevice(d) || result <= 0)
        return result;
    const DfuConfig c = loadDfuConfig(dir, d.id);
    DfuRuntime r = loadRuntime(dir, d);

    if (data[0] == kDfuCommandReportId && length >= size_t(kDfuCommandLength)) {
        const quint8 cmd = data[1];
        // A forced command result can only lower the count; below kDfuCommandLength the command
        // counts as not received and no state is changed or saved.
        if (c.commandResult.contains(cmd))
            result = std::min(c.commandResult.value(cmd), result);
        if (result < kDfuCommandLength)
            return result; // the device did not get it
        // Parameter is little-endian at bytes 2..5.
        const quint32 param = le32(data + 2);
        switch (cmd) {
        case DfuSetAddr:
            r.address = param;
            // Setting the address also clears any pending error.
            r.error = 0;
            break;
        case DfuErase:
            erase(dir, d, c, r, param);
            break;
        case DfuSdfu:
            r.flags |= DfuSdfuPending;
            break;
        case DfuRestart:
            r.flags |= DfuRestartPending;
            // Saved before the replug so dfuRuntime(), which reads the state file without an
            // instance check, shows the pending flag; loadRuntime resets it under the new
            // instance.
            saveRuntime(dir, d, r);
            replug(dir, d);
            return result;
        case DfuLaunch: {
            r.flags |= DfuLaunched;
            saveRuntime(dir, d, r);
            const QString boardFile = dfuFile(dir, d.id, kBoardSuffix);
            // A missing or unparsable saved board leaves the DFU device plugged; the board file is
            // removed only after a successful replug.
            if (auto board = Device::fromJson(d.id, readFile(boardFile))) {
                if (replug(dir, *board))
                    QFile::remove(boardFile);
            }
            return result;
        }
        default:
            break;
        }
    } else if (data[0] == kDfuDataReportId && length >= size_t(kDfuDataLength)) {
        // The injected DATA failure is counted and saved, writes no flash and caps the result at
        // dataResult.
        if (c.dataFailAt > 0 && r.dataReports + 1 == c.dataFailAt) {
            ++r.dataReports;
            saveRuntime(dir, d, r);
            return std::min(c.dataResult, result);
        }
        // The payload starts at byte 8 of the DATA report.
        writeData(dir, d, c, r, data + 8);
    } else {
        // Other report IDs and short reports change nothing.
        return result;
    }
    saveRuntime(dir, d, r);
    return result;
}

bool watchdogWrite(const QString &dir, const Device &d, const unsigned char *data, size_t length,
                   int result)
{
    // Only a complete write of the reboot-to-DFU command to a watchdog-mode device triggers the
    // switch; the vendor id is not checked here.
    if (d.productId != kWatchdogProductId || length < 2 || result < int(length) ||
        data[0] != kCommandReportId || data[1] != kRebootToDfuCommand)
        return false;
    QDir().mkpath(dfuDir(dir));
    // The board is saved first so the launch command can restore it; if saving fails the device
    // stays in watchdog mode.
    if (!writeFileAtomically(dfuFile(dir, d.id, kBoardSuffix), d.toJson()))
        return false;
    Device dfu = dfuDevice(d.id, d.serial);
    // Manufacturer and interface number carry over, and dfuDevice already took the serial.
    dfu.manufacturer = d.manufacturer;
    dfu.interfaceNumber = d.interfaceNumber;
    return replug(dir, dfu);
}

} // namespace hidsim
