#pragma once

// The tray as a real tray host shows it (Xvfb + trayer, see with_tray.sh):
// the icon, its embedded widget and the message balloons.

#include "desktop/varnak.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

namespace traytest
{

inline QSystemTrayIcon *trayOf(Varnak &w)
{
    return w.findChild<QSystemTrayIcon *>();
}

// The widget Qt embeds into the tray host for the icon.
inline QWidget *trayWidget()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
            return w;
    }
    return nullptr;
}

inline bool isBalloon(const QObject *o)
{
    return qstrcmp(o->metaObject()->className(), "QBalloonTip") == 0;
}

inline QWidget *balloon()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (isBalloon(w) && w->isVisible())
            return w;
    }
    return nullptr;
}

// Title and text of a balloon, "title|text".
inline QString textOf(const QWidget *b)
{
    QStringList texts;
    for (QLabel *l : b->findChildren<QLabel *>()) {
        if (!l->text().isEmpty())
            texts << l->text();
    }
    return texts.join(QLatin1Char('|'));
}

inline QString balloonText()
{
    const QWidget *b = balloon();
    return b ? textOf(b) : QString();
}

inline void closeBalloons()
{
    while (QWidget *b = balloon()) {
        b->close();
        QCoreApplication::processEvents();
    }
}

// Every balloon shown while it lives, also those a later one replaced.
class BalloonRecorder : public QObject
{
public:
    BalloonRecorder() { qApp->installEventFilter(this); }
    ~BalloonRecorder() override { qApp->removeEventFilter(this); }

    QStringList texts;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // A balloon may be shown again when the icon moves; each message
        // is a balloon of its own.
        if (e->type() == QEvent::Show && isBalloon(o) && !seen.contains(o)) {
            seen << o;
            connect(o, &QObject::destroyed, this, [this, o]() { seen.removeOne(o); });
            texts << textOf(static_cast<QWidget *>(o));
        }
        return false;
    }

private:
    QList<QObject *> seen;
};

// Whether the tray shows the image of a resource.
inline bool trayShows(Varnak &w, const QString &resource)
{
    QSystemTrayIcon *tray = trayOf(w);
    if (!tray)
        return false;
    const QImage shown = tray->icon().pixmap(32, 32).toImage();
    const QImage expected = QIcon(resource).pixmap(32, 32).toImage();
    return !expected.isNull() && shown == expected;
}

} // namespace traytest
