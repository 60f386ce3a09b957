// The window itself: title, uptime label, hiding instead of closing, and the
// "show"/"hide" messages from a second start.
#include "desktop/elidingcombobox.h"
#include "monitorfixture.h"
#include "testmain.h"

#include <QRegularExpression>

namespace
{

// Counts, for every object, the paint events, and in all the layout requests.
class EventCounter : public QObject
{
public:
    QHash<QObject *, int> paints;
    int layouts = 0;

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[object];
        else if (event->type() == QEvent::LayoutRequest)
            ++layouts;
        return false;
    }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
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
        QSettings().remove(QStringLiteral("System/LogEnabled"));
        Varnak w;
        QVERIFY(!QFile::exists(fx.journalPath()));
    }

    void uptimeLabel()
    {
        Varnak w;
        const QString text = w.findChild<QLabel *>(QStringLiteral("uptimeLabel"))->text();
        const QRegularExpression form(QStringLiteral(
            "^APP: 00:00:0\\d\nSYS: \\d\\d+(:\\d\\d:\\d\\d|h:\\d\\dm|d:\\d\\dh)\nCON: 0$"));
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
    }

    void closeHidesOrMinimises()
    {
        Varnak w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable()); // offscreen: no tray
        QVERIFY(!w.close());                                // the close request is refused...
        QTRY_VERIFY(w.isMinimized());                       // ...and the window minimised instead
        w.message(QStringLiteral("show"));
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        w.message(QStringLiteral("SHOW")); // exact texts only
        w.message(QStringLiteral("hide"));
        QTRY_VERIFY(w.isMinimized());
    }

    // A serial too long for the list is elided in the middle, never cut
    // mid-letter, and the full text is in the tooltip; a short one is shown whole.
    void longSerialElided_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << QStringLiteral("SN-1") << false;
        QTest::newRow("long") << QStringLiteral(
                                     "WDG-2026-LONG-SERIAL-NUMBER-0123456789-ABCDEFGHIJ-XYZ")
                              << true;
    }
    void longSerialElided()
    {
        QFETCH(QString, serial);
        QFETCH(bool, elided);
        fx.sim.plug(hidsim::Device::torva(QStringLiteral("b"), serial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *list = qobject_cast<ElidingComboBox *>(MonitorFixture::list(w));
        QVERIFY(list);
        QCOMPARE(list->currentText(), serial);
        QCOMPARE(list->toolTip(), serial);
        QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(), serial);
        const QString shown = list->shownText();
        if (!elided) {
            QCOMPARE(shown, serial);
        } else {
            QVERIFY2(shown.size() < serial.size() && shown.contains(QChar(0x2026)),
                     qPrintable(shown));
            QVERIFY2(shown.startsWith(serial.left(3)) && shown.endsWith(serial.right(3)),
                     qPrintable(shown));
            QVERIFY(w.width() < 600); // the serial does not widen the window
        }
        // What is painted is that text: the same as a plain box holding it.
        list->clearFocus();
        QComboBox plain;
        plain.addItem(shown);
        plain.resize(list->size());
        plain.setFont(list->font());
        QCOMPARE(list->grab().toImage().convertToFormat(QImage::Format_ARGB32),
                 plain.grab().toImage().convertToFormat(QImage::Format_ARGB32));
    }

    // The LED blinks and the clocks tick without laying the window out
    // again (a new icon or a new text would): the button and the label
    // repaint, and show the lit LED, then the dark one, and their whole text.
    void blinkAndClocksRepaintOnly()
    {
        fx.sim.plug(hidsim::Device::torva(QStringLiteral("b"), QStringLiteral("SN-BLINK")));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QToolButton *led = MonitorFixture::led(w);
        auto *clocks = w.findChild<QLabel *>(QStringLiteral("uptimeLabel"));
        const QString off = QStringLiteral(":/images/led_off.png");
        // The first answer fills the status line, which may take room.
        QCOMPARE(MonitorFixture::ping(w), 1);
        QTRY_VERIFY_WITH_TIMEOUT(MonitorFixture::showsImage(led, off), 3000);
        QTest::qWait(50);

        EventCounter events;
        qApp->installEventFilter(&events);
        const QString before = clocks->text();
        QCOMPARE(MonitorFixture::ping(w), 1);
        QVERIFY(MonitorFixture::showsImage(led, QStringLiteral(":/images/led_green.png")));
        QTRY_VERIFY_WITH_TIMEOUT(events.paints.value(led) >= 1, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(MonitorFixture::showsImage(led, off), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(events.paints.value(led) >= 2, 1000);
        // The clocks tick every 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(clocks->text() != before, 7000);
        QTRY_VERIFY_WITH_TIMEOUT(events.paints.value(clocks) >= 1, 1000);
        QTest::qWait(50);
        qApp->removeEventFilter(&events);
        QCOMPARE(events.layouts, 0);
        QCOMPARE(clocks->size(), clocks->sizeHint());
    }

    // Before the first search the status line is empty; with nothing
    // listed it says so.
    void noBoardSaysSo()
    {
        Varnak w;
        QCOMPARE(MonitorFixture::status(w)->text(), QString());
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::status(w)->text(), QStringLiteral("No watchdog found"));
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_error_bg.png"));
    }

private:
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestWindow)
#include "tst_window.moc"
