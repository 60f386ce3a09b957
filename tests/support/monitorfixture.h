/*
 * Extends the board fixture with readers for a monitor window's widgets, found by object name, and
 * window-level scan, command and ping that act through the window's own monitor. The using
 * declarations keep the base class's BoardMonitor overloads callable beside the Varnak ones, which
 * would otherwise hide them.
 */
#pragma once

#include "boardfixture.h"
#include "desktop/varnak.h"

#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

// A monitor window's world: the core's (BoardFixture) and readers of the
// window's widgets.
class MonitorFixture : public BoardFixture
{
public:
    using BoardFixture::command;
    using BoardFixture::ping;
    using BoardFixture::run;
    using BoardFixture::scan;

    // findChild returns null when no child has this object name, so a renamed widget makes the
    // reader return null.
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

    // Unlike the base scan, the search is started through the window's wdg_scan, and a false
    // return from it ends the call at once without waiting.
    static bool scan(Varnak &w, bool polling = false)
    {
        if (!polling && w.monitor()->pollInterval() == BoardMonitor::kPollInterval)
            w.monitor()->setPollInterval(kQuietPoll);
        // The spy exists before wdg_scan runs, so a searchFinished emitted during that call is
        // still caught.
        QSignalSpy spy(w.monitor(), &BoardMonitor::searchFinished);
        if (!w.wdg_scan())
            return false;
        return spy.wait(kWait) && spy.last().at(0).toBool();
    }

    template <class F> static int run(Varnak &w, F request) { return run(*w.monitor(), request); }
    static int command(Varnak &w, const QString &serial, quint8 cmd)
    {
        return run(w, [&]() { w.wdg_command(serial, cmd); });
    }
    static int ping(Varnak &w) { return ping(*w.monitor()); }

    static QString pictureOf(Varnak &w)
    {
        const QString style = info(w)->styleSheet();
        // Takes the text between url(" and the next quote: for a style url(":/a.png") the result
        // is :/a.png.
        const int start = style.indexOf(QLatin1String("url(\"")) + 5;
        return style.mid(start, style.indexOf(QLatin1Char('"'), start) - start);
    }

    // Whether a button shows the image of a resource.
    static bool showsImage(QToolButton *button, const QString &resource)
    {
        // Both sides are rendered at 48x48 so the images compare at one size; a missing resource
        // gives a null image, which counts as no match.
        const QImage shown = button->icon().pixmap(48, 48).toImage();
        const QImage expected = QIcon(resource).pixmap(48, 48).toImage();
        return !expected.isNull() && shown == expected;
    }
};
