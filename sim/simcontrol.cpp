/*
 * Drives the simulator through files under one directory: each plugged device is a
 * devices/<id>.json file, an empty init-fails file marks a failing init, and record.log holds one
 * space-separated line per exchange. The file operations build their paths from m_dir and fail, do
 * nothing or return empty results when m_dir is empty. plug() reads the current file through
 * device() to carry its instance over. devices(), records(op), writes() and pingStats() re-read
 * the files on each call rather than caching anything.
 */
#include "simcontrol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace hidsim
{

namespace
{
// Read by defaultDir(); when unset the directory is empty, which turns the file operations below
// into failures or no-ops.
constexpr char kDirVariable[] = "VARNAK_SIM_DIR";
// Only the existence of this file matters; setInitFails(true) creates it empty.
constexpr char kInitFailsFile[] = "init-fails";
} // namespace

Controller::Controller(const QString &dir) : m_dir(dir) {}

QString Controller::defaultDir()
{
    return QFile::decodeName(qgetenv(kDirVariable));
}

QString Controller::devicesDir() const
{
    return m_dir + QStringLiteral("/devices");
}

QString Controller::recordFile() const
{
    return m_dir + QStringLiteral("/record.log");
}

QString Controller::deviceFile(const QString &id) const
{
    // The id is joined unchecked; every caller in this file validates it with Device::isValidId
    // first, which rules out '/' so the path stays inside devicesDir().
    return devicesDir() + QLatin1Char('/') + id + QStringLiteral(".json");
}

bool Controller::plug(const Device &device)
{
    // mkpath also succeeds when the directory already exists, so repeated plugs need no special
    // case.
    if (m_dir.isEmpty() || !device.isValidId() || !QDir().mkpath(devicesDir()))
        return false;
    // QSaveFile writes "<name>.json.XXXXXX" and renames it over the target;
    // the simulated hidapi only reads names ending in ".json".
    Device stored = device;
    // Reading the current file keeps the instance across a replacement, so a handle opened earlier
    // survives a change of reports or faults; a first plug gets a fresh UUID. Any instance set by
    // the caller is replaced either way.
    const auto current = this->device(device.id);
    stored.instance = current && !current->instance.isEmpty()
                          ? current->instance
                          : QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSaveFile f(deviceFile(device.id));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(stored.toJson());
    // On a failed write commit() returns false and the previous file stays as it was.
    return f.commit();
}

bool Controller::unplug(const QString &id)
{
    if (m_dir.isEmpty() || !Device::isValidId(id))
        return false;
    // False also when the device was not plugged, since removing a missing file fails.
    return QFile::remove(deviceFile(id));
}

void Controller::unplugAll()
{
    if (m_dir.isEmpty())
        return;
    QDir d(devicesDir());
    // Per-file removal failures are ignored.
    for (const QString &name : d.entryList({QStringLiteral("*.json")}, QDir::Files))
        d.remove(name);
}

std::optional<Device> Controller::device(const QString &id) const
{
    if (m_dir.isEmpty() || !Device::isValidId(id))
        return std::nullopt;
    QFile f(deviceFile(id));
    // The size is checked before reading, so an oversized file counts as unplugged; a file that
    // fails to parse does too.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxControlFileSize)
        return std::nullopt;
    return Device::fromJson(id, f.readAll());
}

QVector<Device> Controller::devices() const
{
    QVector<Device> out;
    if (m_dir.isEmpty())
        return out;
    const QStringList names =
        QDir(devicesDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (auto d = device(name.chopped(5)))
            out.append(*d);
    }
    return out;
}

bool Controller::setInitFails(bool fails)
{
    if (m_dir.isEmpty() || !QDir().mkpath(m_dir))
        return false;
    const QString path = m_dir + QLatin1Char('/') + QLatin1String(kInitFailsFile);
    // Clearing succeeds when the marker was already absent.
    if (!fails)
        return !QFileInfo::exists(path) || QFile::remove(path);
    QFile f(path);
    // Opening WriteOnly creates the empty marker; nothing is written and the file closes when f
    // goes out of scope.
    return f.open(QIODevice::WriteOnly);
}

bool Controller::initFails() const
{
    return !m_dir.isEmpty() &&
           QFileInfo::exists(m_dir + QLatin1Char('/') + QLatin1String(kInitFailsFile));
}

// Line format "<usec> <device> <op> <result> [hex byte ...]": "1500 b1 write 2 01 01" gives usec
// 1500, device "b1", op "write", result 2 and data 0x01 0x01.
std::optional<Record> parseRecord(const QByteArray &line)
{
    // Splitting on single spaces means a double space yields an empty field; as a data field it
    // fails the two-character check and rejects the line.
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() < 4)
        return std::nullopt;
    Record r;
    bool ok = false;
    r.usec = parts[0].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    r.device = QString::fromUtf8(parts[1]);
    r.op = QString::fromUtf8(parts[2]);
    r.result = parts[3].toInt(&ok);
    if (!ok)
        return std::nullopt;
    for (int i = 4; i < parts.size(); ++i) {
        const QByteArray &b = parts[i];
        // Each data byte must be exactly two hex digits, so "1" or "001" rejects the whole line.
        if (b.size() != 2)
            return std::nullopt;
        const int v = b.toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        r.data.append(char(v));
    }
    return r;
}

QVector<Record> Controller::records() const
{
    QVector<Record> out;
    QFile f(recordFile());
    if (m_dir.isEmpty() || !f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    int start = 0;
    for (;;) {
        // Only newline-terminated lines are parsed; a trailing fragment is dropped now and read on
        // a later call once its newline arrives.
        const int nl = all.indexOf('\n', start);
        if (nl < 0)
            break; // nothing, or a line still being written
        if (auto r = parseRecord(all.mid(start, nl - start)))
            out.append(*r);
        start = nl + 1;
    }
    return out;
}

QVector<Record> Controller::records(const QString &op) const
{
    QVector<Record> out;
    // Each call re-reads and re-parses the whole record.log.
    for (const Record &r : records()) {
        if (r.op == op)
            out.append(r);
    }
    return out;
}

QVector<Record> Controller::writes(const QByteArray &bytes) const
{
    QVector<Record> out;
    for (const Record &r : records()) {
        if (r.op == QLatin1String("write") && r.data == bytes)
            out.append(r);
    }
    return out;
}

void Controller::clearRecords()
{
    if (!m_dir.isEmpty())
        QFile::remove(recordFile());
}

// Only writes of exactly [0x01, 0x01] count. N pings give N-1 intervals in ms: pings at 0, 1000
// and 3000 µs give 1.0 and 2.0, so largestMs 2.0 and medianMs 1.5.
PingStats Controller::pingStats(const QVector<Record> &records)
{
    // The explicit length keeps the terminating zero of the literal out of the array.
    const QByteArray ping(kPingBytes, 2);
    PingStats s;
    QVector<double> intervals;
    qint64 last = -1;
    for (const Record &r : records) {
        if (r.op != QLatin1String("write") || r.data != ping)
            continue;
        ++s.count;
        if (last >= 0)
            intervals.append((r.usec - last) / 1000.0);
        last = r.usec;
    }
    // With zero or one ping both times stay 0 while count still reports the pings.
    if (intervals.isEmpty())
        return s;
    s.largestMs = *std::max_element(intervals.cbegin(), intervals.cend());
    std::sort(intervals.begin(), intervals.end());
    const int n = intervals.size();
    // Middle value for odd n, mean of the two middle values for even n.
    s.medianMs = n % 2 ? intervals[n / 2] : (intervals[n / 2 - 1] + intervals[n / 2]) / 2.0;
    return s;
}

} // namespace hidsim
