// Finding genuine boards: the device list, its journal lines and the rescan.
#include "monitorfixture.h"
#include "testmain.h"

using hidsim::Device;

// Each test plugs simulated HID devices into the fixture, builds a Varnak window, calls wdg_scan
// by hand, and then checks the combo list, the journal lines and whether the controls are enabled.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // This runs before every test and every data row, so devices and journal lines from one row
    // never carry into the next.
    void init() { fx.reset(); }

    void genuineBoardsOnly_data()
    {
        QTest::addColumn<QVariant>("manufacturer"); // null QVariant = missing string
        QTest::addColumn<QVariant>("product");
        QTest::addColumn<bool>("listed");

        const QVariant tolsen(QStringLiteral("Tolsen"));
        const QVariant wdg(QStringLiteral("WDG HID Interface"));
        // Only this exact pair is listed; every other row changes the case, adds a trailing blank,
        // drops a string, empties it, adds non-ASCII text or lengthens it, and each of those must
        // be rejected.
        QTest::newRow("genuine") << tolsen << wdg << true;
        QTest::newRow("manufacturer lower case") << QVariant(QStringLiteral("tolsen")) << wdg << false;
        QTest::newRow("manufacturer upper case") << QVariant(QStringLiteral("TOLSEN")) << wdg << false;
        QTest::newRow("trailing blank") << QVariant(QStringLiteral("Tolsen ")) << wdg << false;
        QTest::newRow("product case") << tolsen << QVariant(QStringLiteral("WDG HID interface")) << false;
        QTest::newRow("other product") << tolsen << QVariant(QStringLiteral("WDG DFU")) << false;
        QTest::newRow("no manufacturer") << QVariant() << wdg << false;
        QTest::newRow("no product") << tolsen << QVariant() << false;
        // Unlike the null rows, these strings are present but empty, which checks that presence
        // alone is not enough.
        QTest::newRow("empty strings") << QVariant(QString()) << QVariant(QString()) << false;
        QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Tölsen \u2603")) << wdg << false;
        QTest::newRow("very long") << QVariant(QString(5000, QLatin1Char('T'))) << wdg << false;
    }

    void genuineBoardsOnly()
    {
        QFETCH(QVariant, manufacturer);
        QFETCH(QVariant, product);
        QFETCH(bool, listed);

        Device board = Device::torva(QStringLiteral("b1"), QStringLiteral("SN100"));
        // A null QVariant becomes std::nullopt, so the simulator reports no string at all, while
        // an empty QString stays a present, empty value.
        board.manufacturer = manufacturer.isNull() ? std::nullopt
                                                   : std::optional<QString>(manufacturer.toString());
        board.product = product.isNull() ? std::nullopt : std::optional<QString>(product.toString());
        fx.sim.plug(board);

        Varnak w;
        QVERIFY(w.wdg_scan());
        // A listed board shows in three places together: one list entry, a journal line with its
        // serial, and enabled controls.
        QCOMPARE(MonitorFixture::list(w)->count(), listed ? 1 : 0);
        QCOMPARE(fx.journalLines().contains(QStringLiteral("Detected watchdog SN100")), listed);
        QCOMPARE(MonitorFixture::controls(w)->isEnabled(), listed);
    }

    void oneEntryPerSerial()
    {
        // One board on two HID interfaces, and a second board.
        Device a0 = Device::torva(QStringLiteral("a0"), QStringLiteral("SN-A"));
        // This has the same serial as a0 but sits on interface 1, so the list must fold both into
        // one entry while the journal still logs each interface.
        Device a1 = Device::torva(QStringLiteral("a1"), QStringLiteral("SN-A"));
        a1.interfaceNumber = 1;
        fx.sim.plug(a0);
        fx.sim.plug(a1);
        fx.sim.plug(Device::selk(QStringLiteral("b"), QStringLiteral("SN-B")));

        Varnak w;
        // Each ignoreMessage absorbs one occurrence, one for each SN-A interface, and an expected
        // message that never arrives fails the test.
        QTest::ignoreMessage(QtWarningMsg, "Found true watchdog: SN SN-A");
        QTest::ignoreMessage(QtWarningMsg, "Found true watchdog: SN SN-A");
        QVERIFY(w.wdg_scan());
        QComboBox *list = MonitorFixture::list(w);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        // The items are sorted so the check does not depend on the order in which entries enter
        // the list.
        items.sort();
        QCOMPARE(items, QStringList({QStringLiteral("SN-A"), QStringLiteral("SN-B")}));
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-A")), 2);
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-B")), 1);
        // The first entry is identified at once.
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(MonitorFixture::pollTimer(w)->isActive());

        // Every scan logs every genuine board again and re-selects index 0.
        list->setCurrentIndex(1);
        QVERIFY(w.wdg_scan());
        QCOMPARE(list->currentIndex(), 0);
        // The SN-B count rises from 1 to 2, so a rescan logs boards already listed, not only new
        // ones.
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-B")), 2);
    }

    void boardWithoutSerial()
    {
        // A genuine board that reports no serial is still listed, with empty item text.
        fx.sim.plug(Device::torva(QStringLiteral("anon"), std::nullopt));
        Varnak w;
        QVERIFY(w.wdg_scan());
        QComboBox *list = MonitorFixture::list(w);
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QString());
        // Opening an empty serial is never attempted, so nothing is read or written.
        QCOMPARE(fx.count(QStringLiteral("open")), 0);
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        // A command for the empty serial returns 0 and sends no report.
        QCOMPARE(w.wdg_command(QString(), 0x01), 0);
        QVERIFY(fx.writes().isEmpty());
    }

    void unusualSerialsAreText_data()
    {
        QTest::addColumn<QString>("serial");
        // Each serial must come back unchanged as item text: markup is not interpreted, and
        // non-ASCII text and 4096 characters are not altered or cut.
        QTest::newRow("markup") << QStringLiteral("<b>SN</b><img src=x>");
        QTest::newRow("non-ASCII") << QStringLiteral("Серийный-№7");
        QTest::newRow("very long") << QString(4096, QLatin1Char('9'));
    }

    void unusualSerialsAreText()
    {
        QFETCH(QString, serial);
        fx.sim.plug(Device::torva(QStringLiteral("odd"), serial));
        Varnak w;
        QVERIFY(w.wdg_scan());
        QCOMPARE(MonitorFixture::list(w)->itemText(0), serial);
        // The picture follows the board kind, so odd serials do not change it.
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_torva.png"));
        QVERIFY(w.wdg_command(serial, 0x01));
    }

    void noBoardKeepsRescanning()
    {
        Varnak w;
        QVERIFY(w.wdg_scan());
        QCOMPARE(MonitorFixture::list(w)->count(), 0);
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        QTimer *rescan = MonitorFixture::rescanTimer(w);
        QVERIFY(rescan);
        QVERIFY(rescan->isActive());

        // The timer's own tick finds a board plugged in later...
        fx.sim.plug(Device::torva(QStringLiteral("late"), QStringLiteral("SN-LATE")));
        // Nothing calls wdg_scan here, so only the rescan timer's tick can find the board; the 15
        // s timeout leaves room for its period.
        QTRY_COMPARE_WITH_TIMEOUT(MonitorFixture::list(w)->count(), 1, 15000);
        QVERIFY(MonitorFixture::controls(w)->isEnabled());
        // ...and the tick after that stops it for good.
        QTRY_VERIFY_WITH_TIMEOUT(!rescan->isActive(), 15000);
    }

    void scanWhenHidFails()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b1"), QStringLiteral("SN1")));
        Varnak w;
        QVERIFY(w.wdg_scan());
        // Init fails only after a first scan has succeeded, so this checks that a failed rescan
        // leaves the earlier list in place.
        fx.sim.setInitFails(true);
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QVERIFY(!w.wdg_scan());
        // The list is left as it was.
        QCOMPARE(MonitorFixture::list(w)->count(), 1);
    }

private:
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
