// Board commands: report bytes, journal lines, results, status decoding and
// the LED indicator.
#include "monitorfixture.h"
#include "testmain.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

using hidsim::Device;

namespace
{
// This serial appears in the expected warnings such as "Cannot open hid SN-CMD".
const QString kSerial = QStringLiteral("SN-CMD");
}

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    // A fresh fixture with one Torva board under the name "b"; tests that need faults or another
    // status plug a new Device under the same name in its place.
    void init()
    {
        fx.reset();
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial));
    }

    // Each row gives the button's object name, the single report expected to be written and the
    // journal lines; the Test button writes "01 05" and journals nothing.
    void buttons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QStringList>("journal");
        QTest::newRow("Reset") << "resetButton"
                               << "01 02" << QStringList{"System reset", "Reset requested"};
        QTest::newRow("Power") << "powerButton"
                               << "01 03"
                               << QStringList{"System hard reset", "Hard reset requested"};
        QTest::newRow("Shut Down")
            << "shutButton"
            << "01 04" << QStringList{"System shut down", "Shut down requested"};
        QTest::newRow("Test") << "testButton"
                              << "01 05" << QStringList();
    }

    // Developer mode makes the Test button present and enabled; records and journal are cleared
    // after the scan, so only the click's writes and lines are compared.
    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(QString, report);
        QFETCH(QStringList, journal);

        Varnak w;
        w.set_developer_mode(true);
        QVERIFY(MonitorFixture::scan(w));
        fx.sim.clearRecords();
        QFile::remove(fx.journalPath());

        auto *push = w.findChild<QPushButton *>(button);
        QVERIFY(push);
        QVERIFY(push->isEnabled());
        QCOMPARE(MonitorFixture::run(w, [&]() { QTest::mouseClick(push, Qt::LeftButton); }), 1);
        QCOMPARE(fx.writes(), QStringList{report});
        QCOMPARE(fx.journalLines(), journal);
    }

    // The window is shown first, because a widget that was never shown always reports isVisible()
    // false.
    void testButtonOnlyInDeveloperMode()
    {
        Varnak w;
        w.show();
        QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("testButton"))->isVisible());
        w.set_developer_mode(true);
        QVERIFY(w.findChild<QPushButton *>(QStringLiteral("testButton"))->isVisible());
    }

    // writeResult 0 leaves the write fault unset; a positive value is the byte count the simulated
    // write reports, -1 a failed write.
    void actionCommandResults_data()
    {
        QTest::addColumn<bool>("plugged");
        QTest::addColumn<int>("writeResult"); // 0 = as written
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("journal");
        QTest::addColumn<QString>("led");
        QTest::newRow("written") << true << 0 << 1 << QStringList{"Reset requested"}
                                 << ":/images/led_off.png";
        // The request line stays (logs are parsed for it); the failure follows it.
        QTest::newRow("write failed")
            << true << -1 << 0
            << QStringList{"Reset requested",
                           "Command not sent to the board: write failed (simulated fault)"}
            << ":/images/led_orange.png";
        // The command report is two bytes ("01 02"), so a write reporting 1 counts as not sent.
        QTest::newRow("one byte written")
            << true << 1 << 0
            << QStringList{"Reset requested", "Command not sent to the board: 1 of 2 bytes written"}
            << ":/images/led_orange.png";
        // Unplugged, the open fails before anything is journaled, so not even the request line
        // appears.
        QTest::newRow("unplugged") << false << 0 << 0 << QStringList() << ":/images/led_orange.png";
    }

    // Waits for the indicator to show off first, so the colour checked afterwards comes from this
    // command alone.
    void actionCommandResults()
    {
        QFETCH(bool, plugged);
        QFETCH(int, writeResult);
        QFETCH(int, result);
        QFETCH(QStringList, journal);
        QFETCH(QString, led);

        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QTRY_VERIFY_WITH_TIMEOUT(MonitorFixture::showsImage(MonitorFixture::led(w),
                                                            QStringLiteral(":/images/led_off.png")),
                                 5000);
        // Removes the journal so the startup line is not part of the comparison.
        QFile::remove(fx.journalPath());
        if (!plugged) {
            fx.sim.unplug(QStringLiteral("b"));
            QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN-CMD");
        } else if (writeResult) {
            Device board = Device::torva(QStringLiteral("b"), kSerial);
            board.faults.writeResult = writeResult;
            fx.sim.plug(board);
        }
        // Command 0x02 matches the "01 02" reset report of the buttons table and its "Reset
        // requested" line.
        QCOMPARE(MonitorFixture::command(w, kSerial, 0x02), result);
        QCOMPARE(fx.journalLines(), journal);
        QVERIFY(MonitorFixture::showsImage(MonitorFixture::led(w), led));
    }

    void pingFailures_data()
    {
        QTest::addColumn<int>("writeResult");
        QTest::addColumn<int>("statusResult");
        QTest::addColumn<bool>("plugged");
        QTest::addColumn<QString>("led");
        QTest::newRow("unplugged") << 0 << 0 << false << ":/images/led_orange.png";
        QTest::newRow("write of one byte") << 1 << 0 << true << ":/images/led_orange.png";
        QTest::newRow("write error") << -1 << 0 << true << ":/images/led_orange.png";
        // The board took the command but did not answer: no success colour.
        QTest::newRow("short status") << 0 << 5 << true << ":/images/led_orange.png";
        QTest::newRow("no status") << 0 << -1 << true << ":/images/led_orange.png";
    }

    // A first good ping stores CH1 open, a CH3 type of 1 and a value of 9; the failing second ping
    // must leave exactly these values and the reply time in place.
    void pingFailures()
    {
        QFETCH(int, writeResult);
        QFETCH(int, statusResult);
        QFETCH(bool, plugged);
        QFETCH(QString, led);

        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial)
                        .setStatus(hidsim::statusReport(1, 0, 1, 9)));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::command(w, kSerial, 0x01), 1);
        const QDateTime good = w.monitor()->lastReply();
        QVERIFY(!MonitorFixture::status(w)->text().isEmpty());

        // The second board reports different values, so a failed ping that was still decoded would
        // show up in the channel checks below.
        Device board =
            Device::torva(QStringLiteral("b"), kSerial).setStatus(hidsim::statusReport(0, 1, 2, 1));
        if (writeResult)
            board.faults.writeResult = writeResult;
        if (statusResult)
            board.faults.featureResult[0x04] = statusResult;
        if (plugged)
            fx.sim.plug(board);
        else
            fx.sim.unplug(QStringLiteral("b"));
        // Only an unplugged board and a faulty write produce warnings; the status-read faults fail
        // silently.
        if (!plugged)
            QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN-CMD");
        else if (writeResult)
            QTest::ignoreMessage(QtWarningMsg, "WDG cmd returned error (watchdog SN-CMD)");

        QCOMPARE(MonitorFixture::command(w, kSerial, 0x01), 0);
        QCOMPARE(MonitorFixture::status(w)->text(), QString());
        QVERIFY(MonitorFixture::showsImage(MonitorFixture::led(w), led));
        // The channel state of the last good report is kept.
        QCOMPARE(w.monitor()->lastReply(), good);
        QCOMPARE(int(w.monitor()->channels().ch1State), 1);
        QCOMPARE(int(w.monitor()->channels().ch3Type), 1);
        QCOMPARE(w.monitor()->channels().ch3Value, 9.0);
    }

    // Byte 0 is 0x04, bytes 1 and 2 are CH1 and CH2, byte 3 is the CH3 type, byte 4 a signed
    // integer part and bytes 5-6 a little-endian fraction word; the fraction is word/10000 cut to
    // tenths, e.g. 0x1388 = 5000 gives 0.5 and 23 + 0.5 = 23.5, while 0xFFFF = 65535 gives 6.5535,
    // cut to 6.5, so 100 + 6.5 = 106.5.
    void statusDecoding_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ch1");
        QTest::addColumn<int>("ch2");
        QTest::addColumn<int>("ch3Type");
        QTest::addColumn<QVariant>("ch3Value"); // invalid: no value
        const QVariant none;

        const QString degree(QChar(0x2103));
        // Pads to 17 bytes with zeros, so any bytes a row leaves out are 0.
        auto report = [](std::initializer_list<int> bytes) {
            QByteArray r(17, '\0');
            int i = 0;
            for (int b : bytes)
                r[i++] = char(b);
            return r;
        };
        QTest::newRow("temperature 23.5")
            << report({0x04, 0x01, 0x00, 0x03, 0x17, 0x88, 0x13})
            << "CH1: open, CH2: closed\nTEMP: 23.5" + degree << 1 << 0 << 3 << QVariant(23.5);
        QTest::newRow("fraction 999 adds nothing")
            << report({0x04, 0, 0, 3, 20, 0xE7, 0x03})
            << "CH1: closed, CH2: closed\nTEMP: 20" + degree << 0 << 0 << 3 << QVariant(20.0);
        QTest::newRow("fraction 9999 adds 0.9")
            << report({0x04, 0, 0, 3, 20, 0x0F, 0x27})
            << "CH1: closed, CH2: closed\nTEMP: 20.9" + degree << 0 << 0 << 3 << QVariant(20.9);
        QTest::newRow("negative temperature")
            << report({0x04, 0, 0, 3, 0xFC, 0, 0}) << "CH1: closed, CH2: closed\nTEMP: -4" + degree
            << 0 << 0 << 3 << QVariant(-4.0);
        // The integer part is signed and the fraction adds to it: -5 + 0.5.
        QTest::newRow("negative temperature with a fraction")
            << report({0x04, 0, 0, 3, 0xFB, 0x88, 0x13})
            << "CH1: closed, CH2: closed\nTEMP: -4.5" + degree << 0 << 0 << 3 << QVariant(-4.5);
        QTest::newRow("-2 plus 0.5")
            << report({0x04, 0, 0, 3, 0xFE, 0x88, 0x13})
            << "CH1: closed, CH2: closed\nTEMP: -1.5" + degree << 0 << 0 << 3 << QVariant(-1.5);
        QTest::newRow("large fraction word")
            << report({0x04, 0, 0, 3, 100, 0xFF, 0xFF})
            << "CH1: closed, CH2: closed\nTEMP: 106.5" + degree << 0 << 0 << 3 << QVariant(106.5);
        // An integer byte of 0xFF means no temperature, so -1 degrees cannot be reported.
        QTest::newRow("temperature n/a")
            << report({0x04, 2, 1, 3, 0xFF, 0x88, 0x13}) << "CH1: open, CH2: open\nTEMP: n/a" << 2
            << 1 << 3 << none;
        // CH2 of 0xFF leaves only the CH1 line, even though the CH3 type here is 3, and no CH3
        // value is kept.
        QTest::newRow("CH1 only") << report({0x04, 7, 0xFF, 3, 0x17, 1, 1}) << "CH1: 7" << 7 << 255
                                  << 255 << none;
        QTest::newRow("CH1 only, 255")
            << report({0x04, 255, 0xFF}) << "CH1: 255" << 255 << 255 << 255 << none;
        QTest::newRow("input") << report({0x04, 0, 1, 1, 200})
                               << "CH1: closed, CH2: open\nINPUT: 200" << 0 << 1 << 1
                               << QVariant(200.0);
        QTest::newRow("CH3 set") << report({0x04, 0, 0, 2, 5}) << "CH1: closed, CH2: closed\nCH3: 1"
                                 << 0 << 0 << 2 << QVariant(5.0);
        QTest::newRow("CH3 clear")
            << report({0x04, 0, 0, 2, 0}) << "CH1: closed, CH2: closed\nCH3: 0" << 0 << 0 << 2
            << QVariant(0.0);
        QTest::newRow("off 0") << report({0x04, 0, 0, 0, 9}) << "CH1: closed, CH2: closed\nCH3: off"
                               << 0 << 0 << 0 << none;
        QTest::newRow("off 4") << report({0x04, 0, 0, 4, 9}) << "CH1: closed, CH2: closed\nCH3: off"
                               << 0 << 0 << 4 << none;
        QTest::newRow("off 255") << report({0x04, 0, 0, 0xFF, 9})
                                 << "CH1: closed, CH2: closed\nCH3: off" << 0 << 0 << 255 << none;
    }

    // The one-millisecond allowance keeps the reply-time check from failing when both clock
    // readings fall on the same tick.
    void statusDecoding()
    {
        QFETCH(QByteArray, report);
        QFETCH(QString, text);
        QFETCH(int, ch1);
        QFETCH(int, ch2);
        QFETCH(int, ch3Type);
        QFETCH(QVariant, ch3Value);

        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial).setStatus(report));
        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(MonitorFixture::command(w, kSerial, 0x01), 1);
        QCOMPARE(MonitorFixture::status(w)->text(), text);
        QCOMPARE(int(w.monitor()->channels().ch1State), ch1);
        QCOMPARE(int(w.monitor()->channels().ch2State), ch2);
        QCOMPARE(int(w.monitor()->channels().ch3Type), ch3Type);
        QCOMPARE(w.monitor()->channels().ch3HasValue, ch3Value.isValid());
        if (ch3Value.isValid())
            QCOMPARE(w.monitor()->channels().ch3Value, ch3Value.toDouble());
        QVERIFY(w.monitor()->lastReply() >= before.addMSecs(-1));
    }

    // The test issues no command itself: within 6 seconds a status ping "01 01" must appear, and
    // 0x17 with fraction 5000 must show as 23.5.
    void pollingPingsTheSelectedBoard()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), kSerial)
                        .setStatus(hidsim::statusReport(0, 1, 3, 0x17, 5000)));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w, true));
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(fx.writes().contains(QStringLiteral("01 01")), 6000);
        QTRY_COMPARE(MonitorFixture::status(w)->text(),
                     QString("CH1: closed, CH2: open\nTEMP: 23.5") + QChar(0x2103));
        // Every exchange closes its handle again.
        QTRY_COMPARE(fx.count(QStringLiteral("close")), fx.count(QStringLiteral("open")));
    }

    // Two clicks write "01 0e" and then "01 0f"; after each one the stored setting, the menu check
    // mark and the indicator picture (tinted when off, green when on) must all follow.
    void ledButtonToggles()
    {
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        fx.sim.clearRecords();
        QAction *menuEntry = nullptr;
        for (QAction *a :
             w.findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu()->actions()) {
            if (a->data().isValid() && a->data().toInt() == Varnak::MenuGreenLed)
                menuEntry = a;
        }
        QVERIFY(menuEntry);
        QVERIFY(menuEntry->isChecked());

        QToolButton *led = MonitorFixture::led(w);
        QCOMPARE(MonitorFixture::run(w, [&]() { QTest::mouseClick(led, Qt::LeftButton); }), 1);
        QCOMPARE(QSettings().value(QStringLiteral("Device/GLED")).toBool(), false);
        QVERIFY(!menuEntry->isChecked());
        QVERIFY(MonitorFixture::showsImage(led, QStringLiteral(":/images/led_tinted.png")));
        QCOMPARE(MonitorFixture::run(w, [&]() { QTest::mouseClick(led, Qt::LeftButton); }), 1);
        QCOMPARE(QSettings().value(QStringLiteral("Device/GLED")).toBool(), true);
        QVERIFY(menuEntry->isChecked());
        QVERIFY(MonitorFixture::showsImage(led, QStringLiteral(":/images/led_green.png")));
        QCOMPARE(fx.writes(), QStringList({QStringLiteral("01 0e"), QStringLiteral("01 0f")}));
        // The indicator falls back to off a second after the exchange.
        QTRY_VERIFY_WITH_TIMEOUT(
            MonitorFixture::showsImage(led, QStringLiteral(":/images/led_off.png")), 3000);
    }

    // The board went away after it was identified: the click is stored and
    // the menu follows, the indicator says the board did not answer.
    void ledSettingStoredWithoutBoard()
    {
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QAction *menuEntry = nullptr;
        for (QAction *a :
             w.findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu()->actions()) {
            if (a->data().isValid() && a->data().toInt() == Varnak::MenuGreenLed)
                menuEntry = a;
        }
        QVERIFY(menuEntry && menuEntry->isChecked());
        // Unplugged after the scan, so the board is already identified when the click fails.
        fx.sim.unplugAll();
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN-CMD");
        QCOMPARE(MonitorFixture::run(
                     w, [&]() { QTest::mouseClick(MonitorFixture::led(w), Qt::LeftButton); }),
                 0);
        QCOMPARE(QSettings().value(QStringLiteral("Device/GLED")).toBool(), false);
        QVERIFY(!menuEntry->isChecked());
        QVERIFY(MonitorFixture::showsImage(MonitorFixture::led(w),
                                           QStringLiteral(":/images/led_orange.png")));
    }

    // With no board the tray reset sends nothing and returns 0, yet "System reset" is still
    // journaled after the startup line.
    void trayResetWithEmptyList()
    {
        fx.sim.unplugAll();
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::run(w, [&]() { w.monitor()->reset(resets::Source::Tray); }), 0);
        QCOMPARE(fx.journalLines(), QStringList({"Application started", "System reset"}));
        QVERIFY(MonitorFixture::showsImage(MonitorFixture::led(w),
                                           QStringLiteral(":/images/led_orange.png")));
    }

private:
    // Recreated for each test function, and reset again in init() before every row.
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestCommands)
#include "tst_commands.moc"
