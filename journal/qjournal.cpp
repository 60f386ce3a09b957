#include "journal/qjournal.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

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

} // namespace

QJournal::QJournal(QObject *parent, const QString &file) : QObject(parent), m_file(file) {}

void QJournal::configure(QSettings &settings)
{
    setup(settings.value(QLatin1String(kKeyDirectory)).toString(), QLatin1String(kFileName));
    m_paused = !settings.value(QLatin1String(kKeyEnabled), kDefaultEnabled).toBool();
    setMaxSizeMB(settings.value(QLatin1String(kKeySize), kDefaultSizeMB).toUInt());
    m_writeTimeStamp = settings.value(QLatin1String(kKeyTimestamp), kDefaultTimestamp).toBool();
    setBackupCount(settings.value(QLatin1String(kKeyCount), kDefaultBackupCount).toUInt());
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

    qWarning().noquote() << QStringLiteral("Logging to ") + dir;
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

    const QFileInfo info(m_file);
    const QString dir = info.absolutePath();
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qWarning().noquote() << QStringLiteral("Cannot log to ") + m_file +
                                    QStringLiteral(" - directory ") + dir +
                                    QStringLiteral(" cannot be created");
        return false;
    }

    if (!info.exists())
        return true;
    if (quint64(info.size()) < m_maxSize)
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
    while (QFileInfo::exists(copyName(m_file, free)))
        ++free;

    const qint64 last = qint64(m_backupCount) - 1;
    qint64 j = free - 1;
    if (free >= last) {
        for (qint64 k = free; k >= last; --k)
            QFile::remove(copyName(m_file, k));
        j = last - 1;
    }
    for (; j >= 0; --j)
        QFile::rename(copyName(m_file, j), copyName(m_file, j + 1));

    // Fails while file.0 is still in place; the caller refuses the line and
    // the next line tries the whole rotation again.
    return QFile::rename(m_file, copyName(m_file, 0));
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        writeFailed(file.errorString());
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
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return true;
    char last = 0;
    return file.seek(file.size() - 1) && file.getChar(&last) && last == '\n';
}
