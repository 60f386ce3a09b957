#pragma once

#include "desktop/varnak.h"
#include "monitor/boardmonitor.h"
#include "sim/simcontrol.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

// A monitor window's world: the simulated boards, a journal that writes
// plain lines into a scratch folder, and readers for what the board and the
// journal saw.
class MonitorFixture
{
public:
    MonitorFixture() : sim(hidsim::Controller::defaultDir()) {}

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

    static QComboBox *list(Varnak &w)
    {
        return w.findChild<QComboBox *>(QStringLiteral("wdgselCombo"));
    }
    static QLabel *info(Varnak &w) { return w.findChild<QLabel *>(QStringLiteral("wdginfoLabel")); }
    static QLabel *status(Varnak &w)
    {
        return w.findChild<QLabel *>(QStringLiteral("wdgStatusLabel"));
    }
    static QFrame *controls(Varnak &w)
    {
        return w.findChild<QFrame *>(QStringLiteral("controlFrame"));
    }
    static QToolButton *led(Varnak &w)
    {
        return w.findChild<QToolButton *>(QStringLiteral("ledButton"));
    }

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
    static bool scan(Varnak &w, bool polling = false)
    {
        if (!polling && w.monitor()->pollInterval() == BoardMonitor::kPollInterval)
            w.monitor()->setPollInterval(kQuietPoll);
        QSignalSpy spy(w.monitor(), &BoardMonitor::searchFinished);
        if (!w.wdg_scan())
            return false;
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
    template <class F> static int run(Varnak &w, F request) { return run(*w.monitor(), request); }
    static int command(Varnak &w, const QString &serial, quint8 cmd)
    {
        return run(w, [&]() { w.wdg_command(serial, cmd); });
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
    static int ping(Varnak &w) { return ping(*w.monitor()); }

    static constexpr int kWait = 10000;
    static constexpr int kQuietPoll = 3600000;

    static QString pictureOf(Varnak &w)
    {
        const QString style = info(w)->styleSheet();
        const int start = style.indexOf(QLatin1String("url(\"")) + 5;
        return style.mid(start, style.indexOf(QLatin1Char('"'), start) - start);
    }

    // Whether a button shows the image of a resource.
    static bool showsImage(QToolButton *button, const QString &resource)
    {
        const QImage shown = button->icon().pixmap(48, 48).toImage();
        const QImage expected = QIcon(resource).pixmap(48, 48).toImage();
        return !expected.isNull() && shown == expected;
    }

    QTemporaryDir logDir;
    hidsim::Controller sim;
};
