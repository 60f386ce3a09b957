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
constexpr char kTimeoutKey[] = "Health/Timeout";                 // seconds a check may take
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
constexpr char kModeKey[] = "Health/Mode";                   // "enforce" or "observe"
constexpr char kStartDelayKey[] = "Health/StartDelay";       // seconds after start without a hold
constexpr double kDefaultStartDelay = 300.0;                 //
constexpr char kMaxResetsKey[] = "Health/MaxResets";     // resets by a hold allowed in the window
constexpr int kDefaultMaxResets = 3;                     //
constexpr char kResetWindowKey[] = "Health/ResetWindow"; // seconds
constexpr double kDefaultResetWindow = 3600.0;           //
constexpr char kActionKey[] = "Health/Action";           // "hold" or "reboot"
constexpr char kRebootCommandKey[] = "Health/RebootCommand"; //
constexpr char kDefaultRebootCommand[] = "systemctl reboot"; //
constexpr char kRebootTimeoutKey[] = "Health/RebootTimeout"; // seconds of pings after it
constexpr double kDefaultRebootTimeout = 120.0;              //
// Written by "varnak --reset-health": resets before this time (UTC, ISO 8601)
// no longer count towards "Health/MaxResets".
constexpr char kResetCountFromKey[] = "Health/ResetCountFrom";

// Short intervals serve tests; anything shorter is a configuration error.
constexpr double kMinSeconds = 0.1;
// A day at most (the timers count milliseconds in an int).
constexpr double kMaxSeconds = 86400;
// The reset window may span a month; it is no timer.
constexpr double kMaxResetWindow = 30 * 86400.0;
// The 1-minute load is given with two decimals: a lower limit can never be met.
constexpr double kLeastMaxLoad = 0.01;
// Longer values (a command line, a list of files) are configuration errors.
constexpr int kMaxValueLength = 4096;
// A bad value is quoted in its error up to this many characters.
constexpr int kQuotedValueLength = 80;

enum class Mode { Enforce, Observe };
enum class Action { Hold, Reboot };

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
    Mode mode = Mode::Enforce;
    double startDelay = kDefaultStartDelay;
    int maxResets = kDefaultMaxResets;
    double resetWindow = kDefaultResetWindow;
    Action action = Action::Hold;
    std::optional<Command> reboot; // the reboot command (always set unless its value is bad)
    double rebootTimeout = kDefaultRebootTimeout;
    qint64 resetCountFromMs = 0; // UTC milliseconds; 0 = every reset counts
    QStringList errors;          // configuration errors, one sentence each

    // Some check is configured (even one that cannot run).
    bool enabled = false;
    bool operator==(const Config &o) const;
    bool operator!=(const Config &o) const { return !(*this == o); }
};

Config load(const QSettings &settings);

// The raw text of each key of `group` in an INI file, before the INI layer
// takes its quotes and escapes off ("Command" -> "/bin/sh -c \"x\"").
QMap<QString, QString> rawIniGroup(const QString &fileName, const QString &group);

// Splits a command line as a desktop entry's Exec value is split: fields are
// separated by spaces or tabs; a field may be quoted with double quotes, in
// which a backslash escapes '"', '`', '$' and '\'; outside quotes the
// reserved characters (quote, apostrophe, backslash, '>', '<', '~', '|', '&',
// ';', '$', '*', '?', '#', '(', ')', '`') are not allowed; "%%" is a percent
// sign and other field codes have no meaning here. nullopt with `error` set
// when the text breaks these rules or names no program.
std::optional<QStringList> splitExec(const QString &text, QString *error = nullptr);

// `text` cut to kQuotedValueLength characters for an error message.
QString quoted(const QString &text);

} // namespace health
