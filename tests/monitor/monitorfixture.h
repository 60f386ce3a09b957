/*
 * Sets up and reads back the world a monitor window runs in: a simulated board controller, a
 * scratch folder for the journal, and stored settings that point the journal there. reset() clears
 * settings, boards, simulator records and the old journal so each test starts empty.
 * journalLines() and writes() then read what the journal and the simulated boards received. The
 * static helpers find the window's widgets and timers by object name.
 */
#pragma once

#include "monitor/varnak.h"
#include "sim/simcontrol.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSettings>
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
        // The settings are cleared before the three journal keys are written, so nothing a
        // previous test stored leaks into this one.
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
        // Journal lines end in CRLF, so a final terminator leaves an empty last piece, which is
        // dropped next: "a\r\nb\r\n" gives ["a","b",""], then ["a","b"].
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
            // An empty device name takes writes to every board.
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

    static QTimer *pollTimer(Varnak &w)
    {
        return w.findChild<QTimer *>(QStringLiteral("updateTimer"));
    }
    static QTimer *rescanTimer(Varnak &w)
    {
        return w.findChild<QTimer *>(QStringLiteral("rescanTimer"));
    }

    static QString pictureOf(Varnak &w)
    {
        const QString style = info(w)->styleSheet();
        // The text after url(" runs to the next quote: for url("a.png") the start is 5, the next
        // quote is at 10, and mid(5, 5) gives a.png.
        const int start = style.indexOf(QLatin1String("url(\"")) + 5;
        return style.mid(start, style.indexOf(QLatin1Char('"'), start) - start);
    }

    // Whether a button shows the image of a resource.
    static bool showsImage(QToolButton *button, const QString &resource)
    {
        const QImage shown = button->icon().pixmap(48, 48).toImage();
        const QImage expected = QIcon(resource).pixmap(48, 48).toImage();
        // A resource that loads no image yields false instead of matching an empty icon.
        return !expected.isNull() && shown == expected;
    }

    // The scratch folder lasts as long as the fixture, and QTemporaryDir deletes it by default
    // when the fixture is destroyed.
    QTemporaryDir logDir;
    hidsim::Controller sim;
};
