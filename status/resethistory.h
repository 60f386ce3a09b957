#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

#include <optional>

// The reset record as the faces read it: what was done that resets the
// computer, and the resets found at the starts after them. Values only; the
// record itself (resets/) writes and reads the file.
namespace resets
{

enum class Action {
    Start,     // a run of the monitor began (with the system's boot id)
    Stop,      // it ended in order
    Hold,      // the health checks held the pings on purpose
    Release,   // the pings resumed
    Reset,     // command 0x02 asked of the board
    HardReset, // 0x03
    ShutDown,  // 0x04
    Reboot,    // an orderly reboot asked by the health checks
    NotSent,   // the command before it did not reach the board
    Found,     // at a start: the computer was reset at the end of the run before
    Counted,   // resets of one source whose Found lines gave way to newer ones
};

// Who or what asked: a label of varnak_resets_total{cause}.
enum class Source { None, Health, Window, Tray, Web, CommandLine };

// One line of the record.
struct Entry {
    QDateTime at; // UTC, milliseconds
    Action action = Action::Start;
    Source source = Source::None;
    QString serial; // printable
    // Hold and Reboot: the failed check and its reason; commands: who asked;
    // Found: what reset the computer.
    QString cause;
    QString boot;                  // Start: the system's boot id (empty when unknown)
    QDateTime about;               // Found: about when the computer was reset
    Action trigger = Action::Hold; // Found: the action that reset it
    quint64 count = 0;             // Counted
};

inline bool operator==(const Entry &a, const Entry &b)
{
    return a.at == b.at && a.action == b.action && a.source == b.source && a.serial == b.serial &&
           a.cause == b.cause && a.boot == b.boot && a.about == b.about && a.trigger == b.trigger &&
           a.count == b.count;
}
inline bool operator!=(const Entry &a, const Entry &b)
{
    return !(a == b);
}

// Who asks for a command that resets the computer.
struct Requester {
    // Implicit: the window and the tray are named by their source alone.
    Requester(Source from = Source::None, const QString &client = QString(),
              const QString &name = QString())
        : source(from), address(client), user(name)
    {
    }
    Source source;
    QString address; // the web: the client's address
    QString user;    // the web: the user name of its Basic authorization, if any
};

// What the web answers show of the record.
struct History {
    std::optional<Entry> lastReset;       // the latest Found entry, across restarts
    QVector<Entry> recent;                // the latest actions (no Start, Stop), oldest first
    QMap<Source, quint64> resetsBySource; // Found entries, across restarts
};

inline bool operator==(const History &a, const History &b)
{
    return a.lastReset == b.lastReset && a.recent == b.recent &&
           a.resetsBySource == b.resetsBySource;
}

} // namespace resets
