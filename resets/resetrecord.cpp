/*
 * Keeps an append-only file of actions in the state folder so that a later start can tell whether
 * the computer was reset. open() reads what fits of the old file into m_entries, has findReset
 * judge the run before, and writes this run's Start line and any Found line. append() then adds
 * lines under m_lock and switches to compact() when a line would pass kMaxBytes. close() writes
 * the Stop line and stops all writing. m_entries and m_size follow the file, and m_tornTail says
 * whether the next line must begin with a line feed.
 */
#include "resets/resetrecord.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace resets;

namespace
{
Q_LOGGING_CATEGORY(lcResets, "varnak.resets", QtInfoMsg)

// A file of this program's own: no link, FIFO or device is followed or
// written (a FIFO would block the open without O_NONBLOCK).
int openRegular(const QString &path, int flags)
{
    // O_NOFOLLOW fails on a symbolic link at the last name, O_NONBLOCK stops the open of a FIFO
    // from waiting for a writer, and 0600 applies only when O_CREAT creates the file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st = {};
    // Anything that opened but is not a regular file is closed and reported as EINVAL, so
    // errorText() still gives a readable reason.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool writeFd(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // A short write goes on from where it stopped and EINTR retries. A zero or failed write
        // returns false and leaves errno for errorText().
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A new name in a folder reaches the disk with the folder.
void syncFolder(const QString &folder)
{
    // A folder that cannot be opened is skipped without a report.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString errorText()
{
    // Reads errno as it stands, so it must be called right after the failing call, before anything
    // else can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Lines about the record's own runs, not actions: not listed as history.
bool bookkeeping(Action a)
{
    return a == Action::Start || a == Action::Stop || a == Action::Counted;
}

} // namespace

ResetRecord::ResetRecord(const QString &folder) : m_folder(folder) {}

QString ResetRecord::path() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(kFileName);
}

QString ResetRecord::alivePath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(kAliveName);
}

QString ResetRecord::stateFolder()
{
    // Only the first of the colon-separated entries is taken: "/a:/b" gives "/a".
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!state.isEmpty())
        return state;
    // This can be empty, and open() then treats it as no folder.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString ResetRecord::bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 64 bytes are read; trimmed() drops the id's line feed.
    return QString::fromLatin1(file.read(64)).trimmed();
}

void ResetRecord::failed(const QString &what)
{
    // Only the first failure in the object's life is logged. Later ones still return false to
    // their callers, but silently.
    if (m_warned)
        return;
    m_warned = true;
    qCWarning(lcResets).noquote() << QStringLiteral("Cannot write the reset record %1: %2")
                                         .arg(QDir::toNativeSeparators(path()), what);
}

std::optional<Entry> ResetRecord::open(const QString &bootId, const QDateTime &now)
{
    // A second call reads and writes nothing, so the Found entry is returned only once per object.
    if (m_open)
        return std::nullopt;
    // No folder: nothing is written, rather than into the current one.
    if (m_folder.isEmpty()) {
        failed(QStringLiteral("no state folder"));
        return std::nullopt;
    }
    // Set before the Start line is appended, because appendLocked writes nothing while m_open is
    // false.
    m_open = true;
    // A failed mkpath is not checked here; the first write then fails and is reported through
    // failed().
    QDir().mkpath(m_folder);

    QByteArray bytes;
    const int fd = openRegular(path(), O_RDONLY);
    if (fd >= 0) {
        struct stat st = {};
        ::fstat(fd, &st);
        // Someone else's appends aside, the file never holds more than
        // kMaxBytes: the newest part of an overgrown one is enough.
        const qint64 limit = 4 * kMaxBytes;
        // Example: a 300 KiB file against the 256 KiB limit is read from byte 44 KiB on, and the
        // partial first line is dropped further down.
        if (st.st_size > limit)
            ::lseek(fd, st.st_size - limit, SEEK_SET);
        bytes.resize(int(qMin<qint64>(st.st_size, limit)));
        qint64 got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // Keeps only the bytes actually read, in case the file shrank or a read failed.
        bytes.truncate(int(got));
        ::close(fd);
        // Drops the partial line at the cut. If there is no line feed at all, indexOf gives -1 and
        // mid(0) keeps everything.
        if (st.st_size > limit)
            bytes = bytes.mid(bytes.indexOf('\n') + 1);
    } else if (errno != ENOENT) {
        // A missing file is a first start and is not reported. Other errors are reported, and the
        // run goes on with an empty history.
        failed(errorText());
    }
    // A last line without its line feed still counts in m_size, but fromLine drops it as torn; the
    // next append begins with a line feed.
    m_tornTail = !bytes.isEmpty() && !bytes.endsWith('\n');
    m_size = bytes.size();
    // split() leaves an empty last piece after the final line feed. fromLine refuses it like any
    // other unparsable line, so m_entries holds only the lines that parse.
    for (const QByteArray &line : bytes.split('\n')) {
        if (const std::optional<Entry> e = fromLine(line))
            m_entries.append(*e);
    }

    // The alive file's modification time tells when the run before was last alive; lastRun uses it
    // only if it is later than that run's last line.
    const QFileInfo aliveFile(alivePath());
    const QDateTime lastAlive = aliveFile.exists()
                                    ? aliveFile.fileTime(QFileDevice::FileModificationTime).toUTC()
                                    : QDateTime();
    // Judged before this run's Start is appended, so lastRun finds the previous run's Start and
    // not this one.
    const std::optional<Entry> found = findReset(lastRun(m_entries, lastAlive), bootId, now);

    Entry start;
    start.at = now.toUTC();
    start.action = Action::Start;
    start.boot = bootId;
    append(start);
    if (found)
        append(*found);
    // m_sinceAlive is not valid yet, so this first call always touches the alive file.
    alive();
    return found;
}

bool ResetRecord::append(const Entry &entry, bool sync)
{
    const QMutexLocker locker(&m_lock);
    return appendLocked(entry, sync);
}

bool ResetRecord::appendLocked(const Entry &entry, bool sync)
{
    if (!m_open)
        return false;
    QByteArray line = toLine(entry);
    // A line that would take the file past kMaxBytes starts a compaction, which writes this entry
    // as part of the new file instead of appending it.
    if (m_size + line.size() > kMaxBytes)
        return compact(entry);
    if (m_tornTail)
        line.prepend('\n');
    // The entry goes into m_entries even when the write fails, so history() still shows it for the
    // rest of this run.
    m_entries.append(entry);
    if (!writeAll(line, sync)) {
        // Part of the line may be in the file (a full disk): the next line
        // starts on a line of its own, so that it is not lost with this one.
        m_tornTail = true;
        return false;
    }
    m_tornTail = false;
    m_size += line.size();
    return true;
}

bool ResetRecord::writeAll(const QByteArray &bytes, bool sync)
{
    // Checked before the open can create the file, so that a new file's name is also synced into
    // its folder.
    const bool existed = QFileInfo::exists(path());
    const int fd = openRegular(path(), O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        failed(errorText());
        return false;
    }
    // fsync runs only when asked for, and not after a short or failed write.
    const bool ok = writeFd(fd, bytes) && (!sync || ::fsync(fd) == 0);
    if (!ok)
        failed(errorText());
    ::close(fd);
    if (ok && sync && !existed)
        syncFolder(m_folder);
    return ok;
}

// Rewrites the file with the newest lines that fit in kKeepBytes, `next`
// among them. What gives way is counted: the resets of each source (a
// Counted line each), and the lines the record still needs are kept above
// the rest: the latest Found line (the status API's last reset) and this
// run's Start.
bool ResetRecord::compact(const Entry &next)
{
    QVector<Entry> all = m_entries;
    all.append(next);
    int keepFrom = all.size();
    qint64 kept = 0;
    // Walks back from next, adding whole lines while they fit in kKeepBytes. The newest line is
    // always taken, even if it alone passes the limit. Example: with 100-byte lines, 327 fit in
    // 32768 bytes (32700), so keepFrom ends at all.size() - 327.
    while (keepFrom > 0) {
        const qint64 size = toLine(all.at(keepFrom - 1)).size();
        if (kept + size > kKeepBytes && keepFrom < all.size())
            break;
        kept += size;
        --keepFrom;
    }
    int lastFound = -1;
    int runStart = -1;
    // Indices of the latest Found and the latest Start. Without such a line they stay -1 and match
    // no index.
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).action == Action::Found)
            lastFound = i;
        else if (all.at(i).action == Action::Start)
            runStart = i;
    }

    QMap<Source, quint64> counted;
    QVector<Entry> carried;
    // Of the older lines, only those two are kept whole. Each Counted line adds its count to its
    // source, each Found line adds one, and every other line is dropped.
    for (int i = 0; i < keepFrom; ++i) {
        const Entry &e = all.at(i);
        if (i == lastFound || i == runStart)
            carried.append(e);
        else if (e.action == Action::Counted)
            counted[e.source] += e.count;
        else if (e.action == Action::Found)
            ++counted[e.source];
    }
    QVector<Entry> entries;
    // One Counted line per source, in QMap key order, dated at next. A source's earlier Counted
    // lines are summed into the new one.
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        Entry c;
        c.at = next.at;
        c.action = Action::Counted;
        c.source = it.key();
        c.count = it.value();
        entries.append(c);
    }
    // The new file's order is: the Counted lines, then the carried Found and Start lines, then the
    // newest lines that fit.
    entries += carried;
    entries += all.mid(keepFrom);

    QByteArray bytes;
    for (const Entry &e : qAsConst(entries))
        bytes += toLine(e);
    // Written to a side file and renamed over the record, so the file on disk is either the old
    // one or the new one whole.
    const QString fresh = path() + QStringLiteral(".new");
    ::unlink(QFile::encodeName(fresh).constData());
    const int fd = openRegular(fresh, O_WRONLY | O_CREAT | O_EXCL);
    bool ok = fd >= 0 && writeFd(fd, bytes) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok &&
         ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path()).constData()) == 0;
    if (!ok) {
        failed(errorText());
        ::unlink(QFile::encodeName(fresh).constData());
        // The old file stays and next is kept in memory only. m_size is unchanged, so the next
        // append tries compaction again.
        m_entries.append(next);
        return false;
    }
    // Makes the rename itself reach the disk.
    syncFolder(m_folder);
    m_entries = entries;
    m_size = bytes.size();
    m_tornTail = false;
    return true;
}

void ResetRecord::alive()
{
    const QMutexLocker locker(&m_lock);
    // At most one touch per kAliveIntervalMs. The timer restarts before the attempt, so a failed
    // touch also waits a full interval.
    if (!m_open || (m_sinceAlive.isValid() && m_sinceAlive.elapsed() < kAliveIntervalMs))
        return;
    m_sinceAlive.start();
    const QByteArray name = QFile::encodeName(alivePath());
    // A null times argument sets both times to now, and AT_SYMLINK_NOFOLLOW touches a link itself
    // rather than its target. The empty file is created only when the touch fails.
    if (::utimensat(AT_FDCWD, name.constData(), nullptr, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    const int fd = openRegular(alivePath(), O_WRONLY | O_CREAT);
    if (fd >= 0)
        ::close(fd);
}

void ResetRecord::close(const QDateTime &now)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return;
    Entry stop;
    stop.at = now.toUTC();
    stop.action = Action::Stop;
    // Synced so the Stop line is on disk before the program ends. Its result is not checked, and
    // the record closes either way.
    appendLocked(stop, true);
    m_open = false;
}

History ResetRecord::history() const
{
    const QMutexLocker locker(&m_lock);
    History h;
    // Both Counted and Found lines add to resetsBySource, so the totals survive compaction.
    // lastReset ends as the last Found line in file order.
    for (const Entry &e : m_entries) {
        if (e.action == Action::Counted)
            h.resetsBySource[e.source] += e.count;
        if (e.action == Action::Found) {
            ++h.resetsBySource[e.source];
            h.lastReset = e;
        }
    }
    // Walks back from the newest line, skipping Start, Stop and Counted lines, until kRecentCount
    // are taken. Prepending keeps them oldest first.
    for (int i = m_entries.size() - 1; i >= 0 && h.recent.size() < kRecentCount; --i) {
        if (!bookkeeping(m_entries.at(i).action))
            h.recent.prepend(m_entries.at(i));
    }
    return h;
}

int ResetRecord::holdsEndedInReset(const QDateTime &since) const
{
    const qint64 from = since.toMSecsSinceEpoch();
    const QVector<qint64> times = holdResetTimes();
    return int(std::count_if(times.cbegin(), times.cend(), [from](qint64 t) { return t >= from; }));
}

QVector<qint64> ResetRecord::holdResetTimes() const
{
    const QMutexLocker locker(&m_lock);
    // Each time is the Found line's about (when the reset happened), not when it was found.
    QVector<qint64> times;
    for (const Entry &e : m_entries)
        if (e.action == Action::Found && (e.trigger == Action::Hold || e.trigger == Action::Reboot))
            times << e.about.toMSecsSinceEpoch();
    return times;
}
