#pragma once

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace varnak
{

// The events that matter to whoever looks after the computer (board state
// changes, reset commands and who asked, the reset found at a start): in the
// system journal their info lines are notices, above the routine ones.
Q_DECLARE_LOGGING_CATEGORY(lcEvents)

// The priorities a program's event line is written with.
enum LogPriority { LogError = 3, LogWarning = 4, LogNotice = 5, LogInfo = 6 };
// Writes `line` as a diagnostic line of that priority: errors, warnings and
// notices in lcEvents, info lines in `routine` (the subsystem's category).
void logEvent(LogPriority priority, const QString &line, const QLoggingCategory &routine);

// The syslog priority of a diagnostic line, as sd-daemon(3) prefixes it:
// 2 fatal, 3 critical, 4 warning, 5 info of lcEvents, 6 other info, 7 debug.
int syslogPriority(QtMsgType type, const char *category);
// Whether `fd` is the stream JOURNAL_STREAM names ("<device>:<inode>" in
// decimal, as systemd sets it for the standard output and error it connects
// to the journal).
bool isJournalStream(const QByteArray &journalStream, int fd);
// `text` with the priority prefix ("<4>") on each of its lines, each line
// ended by a line feed: the journal takes every line for an entry of its own.
QByteArray prefixedLines(int priority, const QByteArray &text);

// Lets through the first of identical lines and then at most one every
// kWindowMs; the one let through says how many were held back since the
// last. For a line that repeats on a timer (a failed ping every 2.5 s).
// Plain logic: the clock is the caller's; not thread-safe.
class RepeatFilter
{
public:
    static constexpr qint64 kWindowMs = 60 * 1000;
    static constexpr int kMaxLines = 256; // distinct lines remembered

    struct Verdict {
        bool show = true;
        int repeated = 0;   // held back since the last one shown
        qint64 sinceMs = 0; // since that one
    };
    Verdict feed(const QString &line, qint64 nowMs);

    // The line with what was held back: "... (repeated 23 times in the last 60 s)".
    static QString withRepeats(const QString &line, const Verdict &verdict);

private:
    struct Seen {
        qint64 shownAtMs = 0;
        int repeated = 0;
    };
    QHash<QString, Seen> m_seen;
};

// When standard error is the system journal (JOURNAL_STREAM), installs the
// message handler that puts its priority prefix on every line; otherwise the
// output stays Qt's own. Once, at the start of the process.
void installLogOutput();

} // namespace varnak
