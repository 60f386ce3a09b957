#pragma once

#include "monitor/boardmonitor.h"
#include "sim/simcontrol.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// The monitor core's world: the simulated boards, a journal that writes
// plain lines into a scratch folder, and readers for what the board and the
// journal saw.
class BoardFixture
{
public:
    BoardFixture() : sim(hidsim::Controller::defaultDir()) {}

    // Fresh settings (journal on, no time stamps), no boards, empty record.
    void reset()
    {
        sim.unplugAll();
        sim.setInitFails(false);
        sim.clearRecords();
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("System/LogEnabled"), true);
        settings.setValue(QStringLiteral("System/LogTimestamp"), false);
        settings.setValue(QStringLiteral("System/LogDirectory"), logDir.path());
        settings.sync();
        QFile::remove(journalPath());
    }

    QString journalPath() const { return logDir.path() + QStringLiteral("/varnak.log"); }

    QStringList journalLines() const
    {
        QFile file(journalPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Hex texts ("01 02") of every report the program wrote, in order.
    QStringList writes(const QString &device = QString()) const
    {
        QStringList out;
        for (const hidsim::Record &r : sim.records()) {
            if (r.op == QLatin1String("write") && (device.isEmpty() || r.device == device))
                out << hidsim::toHex(r.data);
        }
        return out;
    }

    int count(const QString &op) const { return sim.records(op).size(); }

    // The core does its exchanges on its board thread; these wait for the
    // result to come back (and so for the window to show it).

    // A search (the first one starts the core); false when the HID layer failed.
    // Polling is slowed to an hour unless `polling`, so that only the test's
    // own exchanges reach the board.
    static bool scan(BoardMonitor &m, bool polling = false)
    {
        if (!polling && m.pollInterval() == BoardMonitor::kPollInterval)
            m.setPollInterval(kQuietPoll);
        QSignalSpy spy(&m, &BoardMonitor::searchFinished);
        if (!m.isStarted()) {
            if (!m.start())
                return false;
        } else {
            m.scan();
        }
        return spy.wait(kWait) && spy.last().at(0).toBool();
    }

    // Runs `request` and waits for the command it queues: 1 or 0 as the
    // command sender returns it, -1 when none finished.
    template <class F> static int run(BoardMonitor &m, F request)
    {
        QSignalSpy spy(&m, &BoardMonitor::commandFinished);
        request();
        // The request may have waited in an event loop of its own (a web
        // exchange) and seen the result come already.
        if (spy.isEmpty() && !spy.wait(kWait))
            return -1;
        return spy.last().at(2).toInt();
    }
    static int command(BoardMonitor &m, const QString &serial, quint8 cmd)
    {
        return run(m, [&]() { m.command(serial, cmd); });
    }
    // A ping of the polling cycle to the selected board.
    static int ping(BoardMonitor &m)
    {
        return run(m, [&]() { m.ping(); });
    }

    static constexpr int kWait = 10000;
    static constexpr int kQuietPoll = 3600000;

    // Whether a button shows the image of a resource.

    QTemporaryDir logDir;
    hidsim::Controller sim;
};
