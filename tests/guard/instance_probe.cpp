// A program start reduced to its single-instance guard, for the guard's
// process tests: instance_probe <application name> [message]
// The first instance prints "first" and then every message it receives as
// "msg:<text>"; it ends on the message "quit". A later instance sends the
// message (default "show"), prints "second" and ends with 0, or with 1 when
// the first instance could not be reached (as a program start does).
#include "guard/singleapphandler.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    const QString message = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("show");

    SingleAppHandler guard;
    if (!guard.claimInstance()) {
        const bool sent = guard.sendMessage(message);
        std::printf("second\n");
        return sent ? 0 : 1;
    }
    QObject::connect(&guard, &SingleAppHandler::incomingMessage, &app, [](const QString &msg) {
        std::printf("msg:%s\n", msg.toUtf8().constData());
        std::fflush(stdout);
        if (msg == QLatin1String("quit"))
            QCoreApplication::quit();
    });
    std::printf("first\n");
    std::fflush(stdout);
    return app.exec();
}
