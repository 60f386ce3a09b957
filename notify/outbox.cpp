/*
 * Keeps each undelivered notification as its own file, named by a sequence number and its queue
 * time, so a sorted directory listing gives the delivery order. scan() builds the list of names
 * lazily on first use and sets the next number past the highest one found. add() writes a
 * temporary .part file, syncs it and renames it into place, then trims the outbox to kMaxItems.
 * head() walks from the oldest item, dropping expired or unreadable files. drop() deletes a file
 * and its name together.
 */
#include "notify/outbox.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
Q_LOGGING_CATEGORY(lcNotify, "varnak.notify", QtInfoMsg)

// "<number, 12 digits>-<queued, ms since the epoch>.json": the number keeps
// the order when the clock is set back.
QString itemName(quint64 number, const QDateTime &queued)
{
    // For example, item 7 queued at 1234 ms gives "000000000007-1234.json"; the zero padding makes
    // name order match number order.
    return QStringLiteral("%1-%2.json")
        .arg(number, 12, 10, QLatin1Char('0'))
        .arg(queued.toMSecsSinceEpoch());
}

bool parseName(const QString &name, quint64 *number, QDateTime *queued)
{
    if (!name.endsWith(QLatin1String(".json")))
        return false;
    // chopped(5) removes ".json" before the two parts are split.
    const QStringList parts = name.chopped(5).split(QLatin1Char('-'));
    bool numberOk = false;
    bool timeOk = false;
    if (parts.size() != 2)
        return false;
    *number = parts.at(0).toULongLong(&numberOk);
    *queued = QDateTime::fromMSecsSinceEpoch(parts.at(1).toLongLong(&timeOk), Qt::UTC);
    // Exactly twelve digits are required, so files of any other shape are not treated as items.
    return numberOk && timeOk && parts.at(0).size() == 12;
}

} // namespace

Outbox::Outbox(const QString &folder) : m_folder(folder) {}

void Outbox::scan()
{
    // Runs once; after that, m_names is kept in step by add() and drop() alone.
    if (m_scanned)
        return;
    m_scanned = true;
    if (m_folder.isEmpty())
        return;
    const QStringList names =
        QDir(m_folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        quint64 number = 0;
        QDateTime queued;
        // Files that do not parse are skipped and left on disk.
        if (!parseName(name, &number, &queued))
            continue;
        m_names.append(name);
        // The next number goes past the highest one found, so new items sort after those of an
        // earlier run.
        m_next = qMax(m_next, number + 1);
    }
}

bool Outbox::add(const QByteArray &body, const QDateTime &now)
{
    scan();
    // Oversized bodies and a missing folder are refused before a number is used.
    if (body.size() > kMaxItemBytes || m_folder.isEmpty())
        return false;
    QDir().mkpath(m_folder);
    const QString name = itemName(m_next++, now);
    const QString path = m_folder + QLatin1Char('/') + name;
    const QString part = path + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    // O_NOFOLLOW refuses a symbolic link at the .part path, and mode 0600 limits the file to its
    // owner.
    const int fd = ::open(partName.constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    qint64 done = 0;
    // A partial write resumes from done and EINTR retries; a zero or negative result ends the loop
    // with ok false.
    while (ok && done < body.size()) {
        const ssize_t n = ::write(fd, body.constData() + done, size_t(body.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += qMax<ssize_t>(n, 0);
    }
    // The data is synced before the rename, so the final name only ever appears on complete
    // content.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(partName.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        // Only the first failure is logged for this outbox; later ones return false silently.
        if (!m_warned)
            qCWarning(lcNotify).noquote() << QStringLiteral("Cannot keep a notification in %1: %2")
                                                 .arg(QDir::toNativeSeparators(m_folder),
                                                      QString::fromLocal8Bit(std::strerror(errno)));
        m_warned = true;
        ::unlink(partName.constData());
        return false;
    }
    // Syncing the directory makes the rename itself durable.
    const int dir =
        ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_names.append(name);
    // For example, with 101 names over is 1, and the oldest item is dropped with a warning.
    int over = m_names.size() - kMaxItems;
    if (over > 0)
        qCWarning(lcNotify) << "Gave up" << over << "undelivered notifications: at most"
                            << kMaxItems << "are kept";
    while (over-- > 0)
        drop(m_names.first());
    return true;
}

std::optional<Outbox::Item> Outbox::head(const QDateTime &now)
{
    scan();
    while (!m_names.isEmpty()) {
        const QString name = m_names.first();
        quint64 number = 0;
        Item item;
        parseName(name, &number, &item.queued);
        // The queue time comes from the file name. Items queued more than seven days before now
        // are dropped; a clock set back gives a negative age and keeps the item.
        if (item.queued.msecsTo(now) > kMaxAgeMs) {
            qCWarning(lcNotify).noquote()
                << QStringLiteral("Gave up a notification queued at %1: older than %2 days")
                       .arg(item.queued.toLocalTime().toString(Qt::ISODate))
                       .arg(kMaxAgeMs / (24 * 3600 * 1000));
            drop(name);
            continue;
        }
        QFile file(m_folder + QLatin1Char('/') + name);
        // An unreadable file is dropped, both its file and its name, and the walk moves on to the
        // next item.
        if (!file.open(QIODevice::ReadOnly)) {
            drop(name);
            continue;
        }
        item.name = name;
        // At most kMaxItemBytes are read, the same limit add() enforces.
        item.body = file.read(kMaxItemBytes);
        return item;
    }
    return std::nullopt;
}

void Outbox::remove(const Item &item)
{
    drop(item.name);
}

int Outbox::size()
{
    // scan() runs first, so the count includes files left from an earlier run.
    scan();
    return m_names.size();
}

// By value: the name may be an element of m_names itself.
void Outbox::drop(const QString name)
{
    qCDebug(lcNotify).noquote() << "Given up or delivered:" << name;
    QFile::remove(m_folder + QLatin1Char('/') + name);
    m_names.removeOne(name);
}
