#pragma once

// Control of the simulated board from tests and from the varnak-hidsim tool:
// writes the control files that the simulated hidapi re-reads on every call,
// and reads back its record of exchanges. Not thread-safe; one Controller per
// thread. Works across processes (the program under test may run elsewhere).

#include "sim/simdevice.h"

#include <QString>
#include <QVector>

namespace hidsim
{

// One line of record.log.
struct Record {
    qint64 usec = 0; // CLOCK_MONOTONIC, microseconds
    QString device;  // device id, "-" when no device was involved
    QString op;      // "init", "enumerate", "open", "close", "write", "get_feature"
    int result = 0;
    QByteArray data;
};

// Pings are writes of the command report [0x01, 0x01].
struct PingStats {
    int count = 0;
    double medianMs = 0; // of the intervals between consecutive pings
    double largestMs = 0;
};

constexpr char kPingBytes[] = "\x01\x01";

class Controller
{
public:
    explicit Controller(const QString &dir = defaultDir());

    // $VARNAK_SIM_DIR (empty when unset).
    static QString defaultDir();
    QString dir() const { return m_dir; }
    QString devicesDir() const;
    QString recordFile() const;

    // Plugs a device, or replaces the plugged device with the same id. The
    // file is written atomically, so a concurrent hidapi call sees the old or
    // the new device, never half of one. False on an invalid id or I/O error.
    bool plug(const Device &device);
    bool unplug(const QString &id);
    void unplugAll();
    std::optional<Device> device(const QString &id) const;
    // Plugged devices in enumeration order.
    QVector<Device> devices() const;

    bool setInitFails(bool fails);
    bool initFails() const;

    // Parsed record lines; an unterminated last line (being written) and
    // unparsable lines are skipped.
    QVector<Record> records() const;
    // Records of one operation, or of writes with exactly these bytes.
    QVector<Record> records(const QString &op) const;
    QVector<Record> writes(const QByteArray &bytes) const;
    void clearRecords();

    static PingStats pingStats(const QVector<Record> &records);
    PingStats pingStats() const { return pingStats(records()); }

private:
    QString deviceFile(const QString &id) const;
    QString m_dir;
};

// Parses one record line; nullopt when it is not one.
std::optional<Record> parseRecord(const QByteArray &line);

} // namespace hidsim
