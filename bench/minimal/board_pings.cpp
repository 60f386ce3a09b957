// The board road alone: a QCoreApplication that pings one board every 2.5 s
// with the same exchange the program makes (open by serial, ping, status
// report, close). Measured beside the minimal program, it gives the cost of
// the exchanges themselves, which the program's figures include: with the
// simulated board preloaded, the simulation's own work; on a real machine,
// hidapi's and the kernel's.
//   bench_board_pings SERIAL
#include "device/wdgboard.h"
#include "device/wdgprotocol.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERIAL\n", argv[0]);
        return 2;
    }
    const QString serial = QString::fromLocal8Bit(argv[1]);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &app, [&serial]() {
        wdg::Board board = wdg::Board::open(serial);
        if (board.isOpen() && board.send(wdg::CmdPing).ok)
            board.readStatus();
    });
    timer.start(2500);
    return app.exec();
}
