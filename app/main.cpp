#include "base/logoutput.h"
#include "base/processsignals.h"
#include "cli/commandline.h"
#include "cli/desktopmodule.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Before anything can write a diagnostic line.
    varnak::installLogOutput();
    varnak::ignoreWriteFailureSignals();
    // Decided before any application object: a start that shows no window
    // runs on a QCoreApplication and needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (varnak::launchKind(arguments, varnak::displayAvailable()) == varnak::LaunchKind::Desktop)
        return varnak::runDesktopModule(argc, argv);
    QCoreApplication app(argc, argv);
    varnak::setApplicationIdentity(app);
    return varnak::runConsole(app, app.arguments());
}
