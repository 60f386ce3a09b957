#include "base/settingsfile.h"

#include "base/identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnak
{

namespace
{
QStringList problems;

// The folders QSettings takes on Unix for the user's and the system's files.
QString userFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    return xdg.startsWith(QLatin1Char('/')) ? xdg : QDir::homePath() + QStringLiteral("/.config");
}

const char kSystemFolder[] = "/etc/xdg";

// Where the store is sent when its own files cannot be opened safely: no
// such folder exists, so every value reads as its default and every write
// fails (and is reported by settingsWritten()).
const char kNowhere[] = "/nonexistent/varnak-settings-refused";
} // namespace

QStringList settingsFiles()
{
    const QString org = QString::fromLatin1(kOrganizationName);
    const QString app = QString::fromLatin1(kApplicationName);
    QStringList files;
    for (const QString &folder : {userFolder(), QString::fromLatin1(kSystemFolder)})
        files << folder + QLatin1Char('/') + org + QLatin1Char('/') + app + QStringLiteral(".conf")
              << folder + QLatin1Char('/') + org + QStringLiteral(".conf");
    return files;
}

QString settingsFileProblem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QString(); // absent: the defaults, and a first write makes it
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode))
        return QCoreApplication::translate("Settings", "a folder, not a settings file");
    if (!S_ISREG(info.st_mode))
        return QCoreApplication::translate("Settings",
                                           "not a regular file (a FIFO, socket or device)");
    // Non-blocking, in case it was swapped for a FIFO since the stat.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return QString();
}

QStringList guardSettingsFiles()
{
    problems.clear();
    bool userUnsafe = false, systemUnsafe = false;
    const QStringList files = settingsFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString problem = settingsFileProblem(files.at(i));
        if (problem.isEmpty())
            continue;
        problems << files.at(i) + QStringLiteral(": ") + problem;
        // An unreadable regular file is harmless to the store (it reads it
        // as empty); anything else must not be opened at all.
        struct stat info;
        const bool regular =
            ::stat(QFile::encodeName(files.at(i)).constData(), &info) == 0 && S_ISREG(info.st_mode);
        if (!regular)
            (i < 2 ? userUnsafe : systemUnsafe) = true;
    }
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        if (userUnsafe)
            QSettings::setPath(format, QSettings::UserScope, QString::fromLatin1(kNowhere));
        if (systemUnsafe)
            QSettings::setPath(format, QSettings::SystemScope, QString::fromLatin1(kNowhere));
    }
    return problems;
}

QStringList settingsProblems()
{
    return problems;
}

bool settingsWritten(QString *error)
{
    QSettings settings;
    settings.sync();
    if (settings.status() == QSettings::NoError && problems.isEmpty())
        return true;
    if (error)
        *error = !problems.isEmpty()
                     ? problems.join(QStringLiteral("; "))
                     : settings.fileName() + QStringLiteral(": ") +
                           QCoreApplication::translate("Settings", "cannot be written");
    return false;
}

} // namespace varnak
