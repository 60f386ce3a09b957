// The floor the headless program is compared with: a QCoreApplication whose
// only work is one timer every 2.5 s (the ping cadence).
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &app, [&ticks]() { ++ticks; });
    timer.start(2500);
    return app.exec();
}
