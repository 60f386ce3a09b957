#include "cli/desktopmodule.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <dlfcn.h>

namespace varnak
{

int runDesktopModule(int &argc, char **argv)
{
    // Found from the executable's own path, never from the environment or
    // the arguments: the module runs with the program's rights.
    const QString binDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QStringList candidates{
        QDir(binDir).filePath(QStringLiteral(VARNAK_DESKTOP_MODULE_DIR "/") +
                              QLatin1String(kDesktopModuleName)),
        QDir(binDir).filePath(QLatin1String(kDesktopModuleName)), // the build tree
    };
    QString tried;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void *module =
            dlopen(QFile::encodeName(QDir::cleanPath(path)).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            tried = QString::fromLocal8Bit(dlerror());
            continue;
        }
        auto entry = reinterpret_cast<DesktopMain>(dlsym(module, kDesktopMainSymbol));
        if (!entry) {
            tried = QString::fromLocal8Bit(dlerror());
            continue;
        }
        // Never unloaded: Qt keeps pointers into it until the process ends.
        return entry(&argc, argv);
    }
    if (tried.isEmpty())
        tried = QDir::cleanPath(candidates.first()) + QStringLiteral(": not found");
    // On Debian the module is a package of its own, which a server leaves out.
    std::fprintf(stderr,
                 "varnak: cannot load the window module: %s\n"
                 "varnak: the windows come with the package varnak-desktop; without a "
                 "desktop, run varnak --headless\n",
                 tried.toLocal8Bit().constData());
    return 1;
}

} // namespace varnak
