#pragma once

#include "status/resethistory.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// The reset record's lines and the rule that reads, at a start, whether the
// run before ended in a reset of the computer. Plain functions of their
// arguments: the tests give them histories and clocks of their own.
namespace resets
{

// A command this close before the end of its run is taken for what reset the
// computer (the board acts at once; the reboot ends the run soon after).
constexpr qint64 kCommandWindowMs = 5 * 60 * 1000;
// The latest actions the status API lists.
constexpr int kRecentCount = 10;
// Longest cause and serial kept in a line (the web's user name comes from
// the client).
constexpr int kMaxCauseLength = 400;
constexpr int kMaxSerialLength = 64;

// The words of the file and of the status API ("hard_reset", "web").
const char *actionName(Action action);
std::optional<Action> actionFromName(const QString &name);
const char *sourceName(Source source);
std::optional<Source> sourceFromName(const QString &name);
// The sources a reset can be counted for, in the order metrics list them.
QVector<Source> countedSources();

bool isCommand(Action action); // Reset, HardReset, ShutDown, Reboot

// One JSON object and a line feed.
QByteArray toLine(const Entry &entry);
// Nothing for a line that is torn, not JSON or of an unknown action.
std::optional<Entry> fromLine(const QByteArray &line);

// "the window", "the tray", "the web client 192.0.2.7 (user admin)".
QString requesterText(const Requester &by);

// The run before this start: the entries from its Start line on (or the
// whole history when it has none), and when it ended as far as is known: its
// Stop, else the later of its last line and the last sign of life it left.
struct Run {
    QVector<Entry> entries;
    QDateTime end;
    QString boot; // of its Start
};
Run lastRun(const QVector<Entry> &history, const QDateTime &lastAlive);

// The reset the run ended in, as a Found entry at `now`: an open hold (the
// board reset the computer when its timeout ran out, at about the run's
// end), or a command sent less than kCommandWindowMs before the run ended,
// whichever came last. Nothing when the system did not boot since
// (`bootNow` equals the run's boot id; unknown ids do not count), or when
// neither is there.
std::optional<Entry> findReset(const Run &run, const QString &bootNow, const QDateTime &now);

// "The computer was reset by watchdog <serial> at about <time>: <cause>".
QString reportText(const Entry &found);

} // namespace resets
