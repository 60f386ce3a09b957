#include "base/logoutput.h"
#include "base/processsignals.h"
#include "base/settingsfile.h"
#include "cli/commandline.h"
#include "cli/desktopmodule.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Before anything can write a diagnostic line.
    varnak::installLogOutput();
    varnak::ignoreWriteFailureSignals();
    // Before anything reads the settings: a FIFO or a folder in place of the
    // settings file must never be opened (the start would wait for good).
    varnak::guardSettingsFiles();
    // Decided before any application object: a start that shows no window
    // runs on a QCoreApplication and needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (varnak::launchKind(arguments, varnak::displayAvailable()) == varnak::LaunchKind::Desktop)
        return varnak::runDesktopModule(argc, argv);
    // Without a window the main loop is Qt's own (poll over its sockets and
    // timers) rather than GLib's, which costs every connection of the web
    // server a wake-up write and read more. Threads started later keep GLib's;
    // a QT_NO_GLIB of the caller's is left as it is.
    const bool callerChoseLoop = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!callerChoseLoop)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!callerChoseLoop)
        qunsetenv("QT_NO_GLIB");
    varnak::setApplicationIdentity(app);
    return varnak::runConsole(app, app.arguments());
}
