#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QSettings;

namespace health
{

// Settings of the health checks, group "Health". Every check is off until
// its key is set; with none set nothing runs and pings are never held.
constexpr char kCommandKey[] = "Health/Command";                 // test command; empty = off
constexpr char kIntervalKey[] = "Health/Interval";               // seconds between rounds
constexpr double kDefaultInterval = 10.0;                        //
constexpr char kTimeoutKey[] = "Health/Timeout";                 // seconds a test command may take
constexpr double kDefaultTimeout = 5.0;                          //
constexpr char kMaxLoadKey[] = "Health/MaxLoad";                 // highest 1-minute load; 0 = off
constexpr char kMinMemoryKey[] = "Health/MinMemory";             // lowest available MiB; 0 = off
constexpr char kHeartbeatFilesKey[] = "Health/HeartbeatFiles";   // paths; empty = off
constexpr char kHeartbeatMaxAgeKey[] = "Health/HeartbeatMaxAge"; // seconds
constexpr double kDefaultHeartbeatMaxAge = 60.0;                 //
constexpr char kFailuresKey[] = "Health/Failures";           // failed rounds in a row before acting
constexpr int kDefaultFailures = 3;                          //
constexpr char kRepairCommandKey[] = "Health/RepairCommand"; // empty = no repair step
constexpr char kRepairTimeoutKey[] = "Health/RepairTimeout"; // seconds the repair may take
constexpr double kDefaultRepairTimeout = 60.0;               //

// Short intervals serve tests; anything shorter is a configuration error.
constexpr double kMinSeconds = 0.1;
// A day at most (the timers count milliseconds in an int).
constexpr double kMaxSeconds = 86400;

// A command as the program runs it: no shell, the arguments split.
struct Command {
    QString text; // as configured
    QString program;
    QStringList arguments;
};

// The settings as read, with what is wrong in them. A value that cannot be
// used is a configuration error: the general settings fall back to their
// defaults, a check whose own setting is bad is left out.
struct Config {
    std::optional<Command> command;
    double interval = kDefaultInterval;
    double timeout = kDefaultTimeout;
    double maxLoad = 0;   // 0 = off
    double minMemory = 0; // MiB; 0 = off
    QStringList heartbeatFiles;
    double heartbeatMaxAge = kDefaultHeartbeatMaxAge;
    int failures = kDefaultFailures;
    std::optional<Command> repair;
    double repairTimeout = kDefaultRepairTimeout;
    QStringList errors; // configuration errors, one sentence each

    // Some check is configured (even one that cannot run).
    bool enabled = false;
    bool operator==(const Config &o) const;
    bool operator!=(const Config &o) const { return !(*this == o); }
};

Config load(const QSettings &settings);

// Splits a command line as a desktop entry's Exec value is split: fields are
// separated by spaces or tabs; a field may be quoted with double quotes, in
// which a backslash escapes '"', '`', '$' and '\'; outside quotes the
// reserved characters (quote, apostrophe, backslash, '>', '<', '~', '|', '&',
// ';', '$', '*', '?', '#', '(', ')', '`') are not allowed; "%%" is a percent
// sign and other field codes have no meaning here. nullopt with `error` set
// when the text breaks these rules or names no program.
std::optional<QStringList> splitExec(const QString &text, QString *error = nullptr);

} // namespace health
