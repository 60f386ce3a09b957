/*
 * Routes the program's diagnostic lines. logEvent puts event lines in lcEvents so they rank as
 * notices. When standard error is the journal's stream, the installed handler prefixes each
 * formatted line with its syslog priority. RepeatFilter is separate plain logic, fed with lines
 * and the caller's clock, that thins out a line repeating on a timer.
 */
#include "base/logoutput.h"

#include <sys/stat.h>

#include <cstdio>

namespace varnak
{

Q_LOGGING_CATEGORY(lcEvents, "varnak.events", QtInfoMsg)

void logEvent(LogPriority priority, const QString &line, const QLoggingCategory &routine)
{
    // Notices use qCInfo in lcEvents, which syslogPriority maps to 5; LogInfo stays in the
    // caller's category and maps to 6.
    switch (priority) {
    case LogError:
        qCCritical(lcEvents).noquote() << line;
        break;
    case LogWarning:
        qCWarning(lcEvents).noquote() << line;
        break;
    case LogNotice:
        qCInfo(lcEvents).noquote() << line;
        break;
    case LogInfo:
        qCInfo(routine).noquote() << line;
        break;
    }
}

int syslogPriority(QtMsgType type, const char *category)
{
    switch (type) {
    case QtFatalMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtWarningMsg:
        return 4;
    case QtInfoMsg:
        return category && qstrcmp(category, lcEvents().categoryName()) == 0 ? 5 : 6;
    case QtDebugMsg:
        break;
    }
    return 7;
}

bool isJournalStream(const QByteArray &journalStream, int fd)
{
    const int colon = journalStream.indexOf(':');
    // A colon at 0 means an empty device number, and no colon (-1) means the text is not
    // device:inode.
    if (colon <= 0)
        return false;
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = journalStream.left(colon).toULongLong(&devOk);
    const qulonglong ino = journalStream.mid(colon + 1).toULongLong(&inoOk);
    struct stat st = {};
    return devOk && inoOk && ::fstat(fd, &st) == 0 && qulonglong(st.st_dev) == dev &&
           qulonglong(st.st_ino) == ino;
}

QByteArray prefixedLines(int priority, const QByteArray &text)
{
    const QByteArray prefix = '<' + QByteArray::number(priority) + '>';
    QByteArray out;
    out.reserve(text.size() + prefix.size() + 1);
    // Example: priority 4 and text "a\nb" give "<4>a\n<4>b\n".
    for (const QByteArray &line : text.split('\n'))
        out += prefix + line + '\n';
    return out;
}

RepeatFilter::Verdict RepeatFilter::feed(const QString &line, qint64 nowMs)
{
    Verdict v;
    auto it = m_seen.find(line);
    if (it != m_seen.end()) {
        // Example: a line shown at 0 ms and fed again at 10 000 ms is only counted (repeated 1).
        // Fed at 70 000 ms, it is shown with repeated 1 and sinceMs 70 000, and its entry restarts
        // there.
        if (nowMs - it->shownAtMs < kWindowMs) {
            ++it->repeated;
            v.show = false;
            return v;
        }
        v.repeated = it->repeated;
        v.sinceMs = nowMs - it->shownAtMs;
        *it = Seen{nowMs, 0};
        return v;
    }
    // At kMaxLines distinct lines, entries whose window has passed are dropped. If all are still
    // within it, everything is forgotten and those lines count as new.
    if (m_seen.size() >= kMaxLines) {
        for (auto s = m_seen.begin(); s != m_seen.end();)
            s = nowMs - s->shownAtMs >= kWindowMs ? m_seen.erase(s) : std::next(s);
        if (m_seen.size() >= kMaxLines)
            m_seen.clear();
    }
    m_seen.insert(line, Seen{nowMs, 0});
    return v;
}

QString RepeatFilter::withRepeats(const QString &line, const Verdict &verdict)
{
    if (verdict.repeated == 0)
        return line;
    // Seconds round to nearest: 70 499 ms gives 70, 70 500 gives 71.
    return QStringLiteral("%1 (repeated %2 times in the last %3 s)")
        .arg(line)
        .arg(verdict.repeated)
        .arg((verdict.sinceMs + 500) / 1000);
}

namespace
{

// Under systemd: each line with the priority the journal files it under.
void toJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray lines = prefixedLines(syslogPriority(type, context.category),
                                           qFormatLogMessage(type, context, message).toLocal8Bit());
    std::fwrite(lines.constData(), 1, size_t(lines.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void installLogOutput()
{
    // Elsewhere Qt's own output stays as it is.
    if (isJournalStream(qgetenv("JOURNAL_STREAM"), fileno(stderr)))
        qInstallMessageHandler(toJournal);
}

} // namespace varnak
