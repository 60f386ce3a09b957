#pragma once

#include "health/healthconfig.h"
#include "status/healthstatus.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

struct stat;

namespace health
{

// Where the system's figures are read and what the time is; tests give
// files and clocks of their own.
struct Readings {
    QString loadavg = QStringLiteral("/proc/loadavg");
    QString meminfo = QStringLiteral("/proc/meminfo");
    std::function<qint64()> monotonicMs; // default: the monotonic clock
    std::function<qint64()> utcMs;       // default: the wall clock
    // stat(2) of a heartbeat file: 0 or an errno. May hang (a file system
    // that does not answer); the checker waits for it at most the timeout.
    std::function<int(const char *, struct stat *)> stat;
};

// Cuts a running check short from another thread: a command is killed with
// all it started, a wait ends at once. Its file descriptor becomes readable.
class Cancel
{
public:
    Cancel();
    ~Cancel();
    Cancel(const Cancel &) = delete;
    Cancel &operator=(const Cancel &) = delete;

    void cancel();
    bool cancelled() const { return m_set.load(); }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_set{false};
};

// One round of every configured check.
struct Round {
    QVector<HealthCheckState> results;
    QStringList configErrors;  // the settings' own errors, then the checks that cannot run
    bool repairUsable = false; // a repair command is set and can run
    bool rebootUsable = false; // the reboot command can run

    bool failed() const;          // some check ran and failed
    QString failedChecks() const; // their names, comma-separated
    QString reasons() const;      // "name: detail (reason)" of each failed check
};

// Runs the checks. Blocking, but every wait ends at a timeout or when
// cancelled: call it off the GUI thread (the runner's thread or the command
// line). Remembers the heartbeat files it saw, to judge their age by change.
class Checker
{
    Q_DECLARE_TR_FUNCTIONS(health::Checker)

public:
    explicit Checker(Readings readings = Readings());
    ~Checker();

    // Every configured check, in the order command, load, memory, heartbeat
    // files. `cancel` (may be null) cuts a running command short (killed,
    // counted as failed). `forwardOutput`: the command's output goes to this
    // process' own (the command line shows it); else it is discarded (the
    // first line of its standard error is kept as the reason).
    Round run(const Config &config, const Cancel *cancel = nullptr, bool forwardOutput = false);

    // Runs a command without a shell, in a process group of its own that
    // collects whatever it starts; at `timeout` seconds (or when cancelled)
    // the command and all it started are killed. Passed on exit code 0; a
    // program that is missing or cannot be executed is a configuration error.
    static HealthCheckState runCommand(const QString &name, const Command &command, double timeout,
                                       const Cancel *cancel = nullptr, bool forwardOutput = false);
    // The program a command would run, or an error; empty when it can run.
    static QString commandError(const Command &command);
    HealthCheckState load(double maxLoad) const;
    HealthCheckState memory(double minMiB) const;
    // A file that changed within `maxAgeSeconds`, timed on the monotonic
    // clock from the rounds that saw it change.
    HealthCheckState heartbeat(const QString &file, double maxAgeSeconds, double timeout,
                               const Cancel *cancel = nullptr);

private:
    struct Seen;
    struct PendingStat;
    Readings m_readings;
    QHash<QString, std::shared_ptr<Seen>> m_seen;
    QHash<QString, std::shared_ptr<PendingStat>> m_pending; // a stat that hung
};

} // namespace health
