// The floor the desktop program is compared with: a QApplication with one
// small window and a tray icon, one timer every 2.5 s.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("minimal"));
    window.resize(320, 200);
    window.show();
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    const QIcon icon(pixmap);
    QSystemTrayIcon tray(icon);
    tray.show();
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &app, [&ticks]() { ++ticks; });
    timer.start(2500);
    return app.exec();
}
