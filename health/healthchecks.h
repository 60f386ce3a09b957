#pragma once

#include "health/healthconfig.h"
#include "status/healthstatus.h"

#include <QCoreApplication>
#include <QString>
#include <QVector>

#include <atomic>

namespace health
{

// Where the system's figures are read; tests point them at files of their own.
struct Readings {
    QString loadavg = QStringLiteral("/proc/loadavg");
    QString meminfo = QStringLiteral("/proc/meminfo");
};

// One round of every configured check.
struct Round {
    QVector<HealthCheckState> results;
    QStringList configErrors;  // the settings' own errors, then the checks that cannot run
    bool repairUsable = false; // a repair command is set and can run

    bool failed() const;          // some check ran and failed
    QString failedChecks() const; // their names, comma-separated
};

// Runs the checks. Blocking: call it off the GUI thread (the runner's thread
// or the command line). Stateless apart from where it reads the figures.
class Checker
{
    Q_DECLARE_TR_FUNCTIONS(health::Checker)

public:
    explicit Checker(const Readings &readings = Readings()) : m_readings(readings) {}

    // Every configured check, in the order command, load, memory, heartbeat
    // files. `cancel` (may be null) cuts a running command short (killed,
    // counted as failed). `forwardOutput`: the command's output goes to this
    // process' own (the command line shows it); else it is discarded.
    Round run(const Config &config, const std::atomic<bool> *cancel = nullptr,
              bool forwardOutput = false) const;

    // Runs a command without a shell; killed (with the processes it started)
    // after `timeout` seconds. Passed on exit code 0; a program that is
    // missing or cannot be executed is a configuration error.
    static HealthCheckState runCommand(const QString &name, const Command &command, double timeout,
                                       const std::atomic<bool> *cancel = nullptr,
                                       bool forwardOutput = false);
    // The program a command would run, or an error; empty when it can run.
    static QString commandError(const Command &command);
    HealthCheckState load(double maxLoad) const;
    HealthCheckState memory(double minMiB) const;
    static HealthCheckState heartbeat(const QString &file, double maxAgeSeconds);

private:
    Readings m_readings;
};

} // namespace health
