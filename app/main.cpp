#include "app/processsignals.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    varnak::ignoreWriteFailureSignals();
    // The command-line flash needs no display: a headless machine has none.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (varnak::wantsCommandLineFlash(arguments)) {
        QCoreApplication app(argc, argv);
        varnak::setApplicationIdentity(app);
        return varnak::runCommandLineFlash(app, app.arguments());
    }
    QApplication app(argc, argv);
    varnak::setApplicationIdentity(app);
    return varnak::runStartup(app, app.arguments());
}
