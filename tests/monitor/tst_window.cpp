// The window itself: title, uptime label, hiding instead of closing, and the
// "show"/"hide" messages from a second start.
#include "monitorfixture.h"
#include "testmain.h"

#include <QRegularExpression>

// Each slot builds its own Varnak window after init() has called fx.reset() on the shared fixture,
// then checks the window's monitor, its child widgets and the fixture's journal and call counts.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() before every slot, and fx is shared by all of them.
    void init() { fx.reset(); }

    void initialState()
    {
        Varnak w;
        QCOMPARE(w.windowTitle(), QStringLiteral("varnak 3.3.0"));
        QCOMPARE(w.exitCode, 0);
        QCOMPARE(w.monitor()->model(), QStringLiteral("???"));
        QCOMPARE(w.monitor()->version(), QStringLiteral("..."));
        QCOMPARE(int(w.monitor()->channels().ch1State), 0xFF);
        QCOMPARE(int(w.monitor()->channels().ch2State), 0xFF);
        QCOMPARE(int(w.monitor()->channels().ch3Type), 0);
        QVERIFY(!w.monitor()->channels().ch3HasValue);
        // lastReply() must lie within 5 s of now, so a freshly built window counts as having just
        // been answered.
        QVERIFY(qAbs(w.monitor()->lastReply().msecsTo(QDateTime::currentDateTime())) < 5000);
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        QVERIFY(MonitorFixture::showsImage(MonitorFixture::led(w),
                                           QStringLiteral(":/images/led_off.png")));
        QCOMPARE(fx.journalLines(), QStringList{QStringLiteral("Application started")});
        // Nothing is scanned or shown until start-up asks.
        QVERIFY(!w.isVisible());
        QCOMPARE(fx.count(QStringLiteral("open")), 0);
    }

    void journalPausedByDefault()
    {
        // Removing the key tests the default; with no value the journal file must not be created.
        QSettings().remove(QStringLiteral("System/LogEnabled"));
        Varnak w;
        QVERIFY(!QFile::exists(fx.journalPath()));
    }

    void uptimeLabel()
    {
        Varnak w;
        const QString text = w.findChild<QLabel *>(QStringLiteral("uptimeLabel"))->text();
        // APP must be under ten seconds. SYS accepts three forms, for example "05:12:34",
        // "26h:05m" or "03d:04h". CON must read 0.
        const QRegularExpression form(QStringLiteral(
            "^APP: 00:00:0\\d\nSYS: \\d\\d+(:\\d\\d:\\d\\d|h:\\d\\dm|d:\\d\\dh)\nCON: 0$"));
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
    }

    void closeHidesOrMinimises()
    {
        Varnak w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Offscreen there is no tray, so the close request has to end in minimising.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // offscreen: no tray
        QVERIFY(!w.close());                                // the close request is refused...
        QTRY_VERIFY(w.isMinimized());                       // ...and the window minimised instead
        w.message(QStringLiteral("show"));
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        // A differently cased text is ignored, so the window stays shown until "hide"; QTRY
        // retries because minimising may only show after events run.
        w.message(QStringLiteral("SHOW")); // exact texts only
        w.message(QStringLiteral("hide"));
        QTRY_VERIFY(w.isMinimized());
    }

private:
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestWindow)
#include "tst_window.moc"
