#include "journal/qjournal.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Debug lines of this part, off unless QT_LOGGING_RULES="varnak.journal.debug=true".
Q_LOGGING_CATEGORY(lcJournal, "varnak.journal", QtInfoMsg)
} // namespace
#endif

namespace
{

quint64 clampSize(quint64 bytes)
{
    return std::clamp(bytes, QJournal::kMinMaxSize, QJournal::kMaxMaxSize);
}

QString copyName(const QString &file, qint64 index)
{
    return file + QLatin1Char('.') + QString::number(index);
}

// A hand-edited value that is no whole number of at least 0 would otherwise
// read as 0: a size limit of 128 KiB, or no copies kept at all.
uint storedNumber(const QSettings &settings, const char *key, uint fallback, uint low, uint high)
{
    bool ok = false;
    const qlonglong value = settings.value(QLatin1String(key), fallback).toLongLong(&ok);
    if (!ok || value < 0)
        return fallback;
    return uint(std::clamp<qlonglong>(value, low, high));
}

// What sits at a path, without following a symbolic link there.
struct Entry {
    bool exists = false;
    quint64 size = 0; // of a regular file only
};

Entry entryAt(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Entry();
    return Entry{true, S_ISREG(st.st_mode) ? quint64(st.st_size) : 0};
#else
    const QFileInfo info(path);
    return Entry{info.exists() || info.isSymLink(), quint64(info.size())};
#endif
}

// Renames the entry itself (a link stays a link) and keeps an existing
// target, as QFile::rename does; unlike it, never falls back to copying
// what a link points to.
bool renameEntry(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    if (entryAt(to).exists)
        return false;
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    return QFile::rename(from, to);
#endif
}

// Opens the journal file: only a regular file of this user, never through a
// symbolic link (in a shared log folder another user could point the name at
// a file of someone else) and never waiting for the reader of a FIFO.
bool openJournal(QFile &file, QIODevice::OpenMode mode, QString *error)
{
#ifdef Q_OS_UNIX
    const int access = mode & QIODevice::Append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // ENXIO: a FIFO without reader, a socket.
        *error = errno == ELOOP   ? QStringLiteral("is a symbolic link")
                 : errno == ENXIO ? QStringLiteral("not a regular file")
                                  : qt_error_string(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        *error = qt_error_string(errno);
    else if (!S_ISREG(st.st_mode))
        *error = QStringLiteral("not a regular file");
    else if (st.st_uid != ::geteuid())
        *error = QStringLiteral("owned by another user");
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        *error = qt_error_string(errno);
    else if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    else
        *error = file.errorString();
    ::close(fd);
    return false;
#else
    if (file.open(mode))
        return true;
    *error = file.errorString();
    return false;
#endif
}

} // namespace

QJournal::QJournal(QObject *parent, const QString &file) : QObject(parent), m_file(file) {}

void QJournal::configure(QSettings &settings)
{
    setup(settings.value(QLatin1String(kKeyDirectory)).toString(), QLatin1String(kFileName));
    m_paused = !settings.value(QLatin1String(kKeyEnabled), kDefaultEnabled).toBool();
    setMaxSizeMB(storedSizeMB(settings));
    m_writeTimeStamp = settings.value(QLatin1String(kKeyTimestamp), kDefaultTimestamp).toBool();
    setBackupCount(storedBackupCount(settings));
}

uint QJournal::storedSizeMB(const QSettings &settings)
{
    return storedNumber(settings, kKeySize, kDefaultSizeMB, kMinSizeMB, kMaxSizeMB);
}

uint QJournal::storedBackupCount(const QSettings &settings)
{
    return storedNumber(settings, kKeyCount, kDefaultBackupCount, kMinBackupCount, kMaxBackupCount);
}

void QJournal::setup(QString logdir, QString fileName)
{
    QString dir;
    if (!logdir.isEmpty() && (QDir(logdir).exists() || QDir().mkpath(logdir)))
        dir = logdir;
    else
        dir = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
    if (!dir.isEmpty() && !QDir(dir).exists())
        QDir().mkpath(dir); // checkFile() retries and reports if this fails

    qCDebug(lcJournal).noquote() << QStringLiteral("Logging to ") + dir;
    m_file = dir + QLatin1Char('/') + fileName;
    emit fileChanged(m_file);
}

void QJournal::setLogFile(QString file)
{
    m_file = file;
    emit fileChanged(m_file);
}

void QJournal::setMaxSizeMB(quint64 mb)
{
    // Checked before multiplying: a huge count would wrap to a tiny limit.
    if (mb >= kMaxMaxSize / kBytesPerMB)
        m_maxSize = kMaxMaxSize;
    else
        m_maxSize = clampSize(mb * kBytesPerMB);
    checkFile();
}

void QJournal::setMaxSize(quint64 ms)
{
    m_maxSize = clampSize(ms);
    checkFile();
}

void QJournal::setBackupCount(uint cnt)
{
    m_backupCount = std::min(cnt, kMaxBackupCount);
    checkFile();
}

bool QJournal::checkFile()
{
    if (m_file.isEmpty()) {
        qWarning("Cannot check file - empty filename");
        return false;
    }

    const QString dir = QFileInfo(m_file).absolutePath();
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qWarning().noquote() << QStringLiteral("Cannot log to ") + m_file +
                                    QStringLiteral(" - directory ") + dir +
                                    QStringLiteral(" cannot be created");
        return false;
    }

    // Only a regular file grows; anything else at the path is refused when
    // the line is written.
    const Entry entry = entryAt(m_file);
    if (!entry.exists || entry.size < m_maxSize)
        return true;
    return rotate();
}

bool QJournal::rotate()
{
    if (m_backupCount == 0)
        return QFile::remove(m_file);

    // Signed indexes: with one copy kept the shift loop starts at -1, which an
    // unsigned counter would turn into an endless walk through huge indexes.
    qint64 free = 0;
    while (entryAt(copyName(m_file, free)).exists)
        ++free;

    const qint64 last = qint64(m_backupCount) - 1;
    qint64 j = free - 1;
    if (free >= last) {
        for (qint64 k = free; k >= last; --k)
            QFile::remove(copyName(m_file, k));
        j = last - 1;
    }
    for (; j >= 0; --j)
        renameEntry(copyName(m_file, j), copyName(m_file, j + 1));

    // Fails while file.0 is still in place; the caller refuses the line and
    // the next line tries the whole rotation again.
    return renameEntry(m_file, copyName(m_file, 0));
}

void QJournal::log(QString data)
{
    if (m_paused)
        return;
    if (!checkFile()) {
        qWarning("File check failed!");
        return;
    }

    QFile file(m_file);
    QString openError;
    if (!openJournal(file, QIODevice::WriteOnly | QIODevice::Append, &openError)) {
        writeFailed(openError);
        return;
    }

    QByteArray line;
    // A line cut short (disk full) must not have the next one glued to it.
    if (m_writeFailing && !endsWithLineEnd())
        line += kLineEnd;
    if (m_writeTimeStamp)
        line += QDateTime::currentDateTime().toString(QLatin1String(kTimeStampFormat)).toUtf8();
    line += data.toUtf8();
    line += kLineEnd;
    const bool whole = file.write(line) == line.size() && file.flush();
    const QString error = file.errorString();
    file.close();
    if (!whole) {
        writeFailed(error);
        return;
    }
    m_writeFailing = false;
}

// Reported once per streak of failed lines: a full disk would otherwise
// repeat the warning with every line.
void QJournal::writeFailed(const QString &error)
{
    if (m_writeFailing)
        return;
    m_writeFailing = true;
    qWarning().noquote() << QStringLiteral("Cannot write journal file ") + m_file +
                                QStringLiteral(": ") + error;
}

bool QJournal::endsWithLineEnd() const
{
    QFile file(m_file);
    QString error;
    if (!openJournal(file, QIODevice::ReadOnly, &error) || file.size() == 0)
        return true;
    char last = 0;
    return file.seek(file.size() - 1) && file.getChar(&last) && last == '\n';
}
