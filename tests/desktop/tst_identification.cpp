// Identifying the selected board from its VER report.
#include "monitorfixture.h"
#include "testmain.h"

#include <QRegularExpression>
#include <QTextDocument>

using hidsim::Device;

// Checks what the monitor window shows after scanning one simulated board, driven by the 16-byte
// VER report or by a failure to read it or to open the board. Each test resets the shared fixture,
// plugs one or two simulated boards, builds a Varnak window and runs a scan through
// MonitorFixture. It then reads back the picture, the info label, the controls, the polling state
// and the simulator's record of writes and feature reads. The data rows trace how the VER bytes
// are split into version, model code and build, and how markup and control characters from the
// device are escaped or replaced before they reach a label, the journal or the list.
class TestIdentification : public QObject
{
    Q_OBJECT

private slots:
    // The fixture is reset before every row, so records, plugged boards and stored settings from
    // one row never reach the next.
    void init() { fx.reset(); }

    // In each row the first three bytes are the version, the fourth is the model code and the
    // bytes from the sixth on are the build. For example "1.2U 0123456789A" gives "1.2", 'U' for
    // Torva and an 11-character build, and 'L' gives Selk.
    void models_data()
    {
        QTest::addColumn<QByteArray>("ver");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("shownVersion");
        QTest::addColumn<QString>("shownBuild");
        QTest::addColumn<QString>("stored"); // wdgVersion; null = the 16 bytes as they came

        QTest::newRow("Torva") << QByteArray("1.2U 0123456789A") << ":/images/watchdog_torva.png"
                               << "Torva" << true << "1.2"
                               << "0123456789A" << QString();
        QTest::newRow("Selk") << QByteArray("2.0L-BUILD-7.3.9") << ":/images/watchdog_selk.png"
                              << "Selk" << true << "2.0"
                              << "BUILD-7.3.9" << QString();
        QTest::newRow("unknown model")
            << QByteArray("1.2X 0123456789A") << ":/images/watchdog_unknown_bg.png"
            << "???" << false << "1.2"
            << "0123456789A" << QString();
        // The code match is case-sensitive: 'u' is not taken as 'U'.
        QTest::newRow("lower-case code")
            << QByteArray("1.2u 0123456789A") << ":/images/watchdog_unknown_bg.png"
            << "???" << false << "1.2"
            << "0123456789A" << QString();
        // Markup from the device is shown as text, never interpreted.
        QTest::newRow("markup in the version")
            << QByteArray("<b>U <i>x</i>&y;") << ":/images/watchdog_torva.png"
            << "Torva" << true << "&lt;b&gt;"
            << "&lt;i&gt;x&lt;/i&gt;&amp;y;" << QString();
        // Control characters (C0 and C1) are replaced one for one.
        const QString r(QChar::ReplacementCharacter);
        // This is the one row with a non-null stored value: the stored version also has its
        // control characters replaced, while every other character keeps its place in the 16.
        QTest::newRow("binary bytes")
            << QByteArray("\x00\xff\x01L\x00\x80\x81\xa0\x0d\x0a\x85\x86\x87\x88\x89\x8a", 16)
            << ":/images/watchdog_selk.png"
            << "Selk" << true << r + QChar(0xFF) + r
            << r + r + QChar(0xA0) + r + r + r + r + r + r + r + r
            << r + QChar(0xFF) + r + "L" + r + r + r + QChar(0xA0) + r + r + r + r + r + r + r + r;
    }

    void models()
    {
        QFETCH(QByteArray, ver);
        QFETCH(QString, picture);
        QFETCH(QString, model);
        QFETCH(bool, known);
        QFETCH(QString, shownVersion);
        QFETCH(QString, shownBuild);
        QFETCH(QString, stored);

        // The VER bytes are given to the simulated Torva board, so the model comes from the report
        // and not from the board's kind.
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN1"), ver));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));

        QCOMPARE(MonitorFixture::pictureOf(w), picture);
        QCOMPARE(w.monitor()->model(), model);
        // With no stored value in the row, the expected version is the raw report read as Latin-1,
        // one character per byte.
        QCOMPARE(w.monitor()->version(),
                 stored.isNull() ? QString::fromLatin1(ver.constData(), ver.size()) : stored);
        // The stored version always keeps all 16 characters, even when characters are replaced.
        QCOMPARE(w.monitor()->version().size(), 16);
        // The controls and polling are both on only when the model code is recognised.
        QCOMPARE(MonitorFixture::controls(w)->isEnabled(), known);
        QCOMPARE(w.monitor()->isPolling(), known);
        const QString text = MonitorFixture::info(w)->text();
        // The label is rich text: %3 is the model, %1 the shown version and %2 the shown build,
        // each already escaped for HTML.
        QCOMPARE(text,
                 QStringLiteral(
                     "<b>Watchdog %3</b> v<i>%1</i>&nbsp;&nbsp;<br>build <b>%2</b>&nbsp;&nbsp;")
                     .arg(shownVersion, shownBuild, model));
    }

    void greenLedSentAfterIdentification_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("command");
        // With nothing stored the LED is turned on, which is the same as storing true.
        QTest::newRow("default") << QVariant() << "01 0f";
        QTest::newRow("on") << QVariant(true) << "01 0f";
        QTest::newRow("off") << QVariant(false) << "01 0e";
    }

    void greenLedSentAfterIdentification()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, command);
        // The setting is written only for rows that give a value, so the default row reads an
        // empty key.
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("Device/GLED"), stored);
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN1")));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Identification reads the VER report and sets the LED; the status
        // report comes with the first ping, which follows at once.
        QStringList exchanges;
        // Writes are kept as hex. Feature reads are kept only by their first byte, the report
        // number, so the expected list does not depend on what the board answers.
        for (const hidsim::Record &r : fx.sim.records()) {
            if (r.op == QLatin1String("write"))
                exchanges << hidsim::toHex(r.data);
            else if (r.op == QLatin1String("get_feature"))
                exchanges << QStringLiteral("read ") + hidsim::toHex(r.data.left(1));
        }
        // The order must be VER read, LED write, ping write, then status read; an LED write after
        // the ping would fail this check.
        QCOMPARE(exchanges, (QStringList{"read 02", command, "01 01", "read 04"}));
    }

    // Each result is a return value that the VER read reports: an error, zero bytes, a short read
    // and a read of 16. Every one must count as no reply.
    void missingVerReport_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("error") << -1;
        QTest::newRow("nothing") << 0;
        QTest::newRow("short") << 5;
        QTest::newRow("one short") << 16;
    }

    void missingVerReport()
    {
        QFETCH(int, result);
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("SN-VER"));
        // Only the read of feature report 0x02 is faked; opening the board still succeeds.
        board.faults.featureResult[0x02] = result;
        fx.sim.plug(board);

        Varnak w;
        // The expected warnings are set up before the scan, because the scan produces them and any
        // unexpected warning would fail the test.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                QStringLiteral("Watchdog did not reply to VER report - returned %1").arg(result)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Last error: ")));
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_error_bg.png"));
        QCOMPARE(MonitorFixture::info(w)->text(),
                 QStringLiteral("Cannot communicate with device SN-VER"));
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        QVERIFY(!w.monitor()->isPolling());
        QCOMPARE(w.monitor()->model(), QStringLiteral("???"));
        // After a failed VER read nothing at all is written: no LED command and no ping.
        QVERIFY(fx.writes().isEmpty());
        // Each open of the board is matched by a close, so the failed board is not left open.
        QCOMPARE(fx.count(QStringLiteral("close")), fx.count(QStringLiteral("open")));
    }

    void boardThatCannotBeOpened()
    {
        // The serial holds markup so that the check below can tell escaped text from interpreted
        // tags.
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("<i>SN</i>"));
        board.faults.openFails = true;
        fx.sim.plug(board);
        Varnak w;
        // The warning carries the serial as it came; only the label escapes it.
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid <i>SN</i>");
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_error_bg.png"));
        // The serial appears as text, not as markup.
        QCOMPARE(MonitorFixture::info(w)->text(),
                 QStringLiteral("Cannot communicate with device &lt;i&gt;SN&lt;/i&gt;"));
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
    }

    void newSelectionStopsPollingFirst()
    {
        fx.sim.plug(Device::torva(QStringLiteral("a"), QStringLiteral("SN-A")));
        Device broken = Device::selk(QStringLiteral("b"), QStringLiteral("SN-B"));
        broken.faults.featureResult[0x02] = -1;
        fx.sim.plug(broken);
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Both boards are in the list after one scan, and each is found by its serial.
        QComboBox *list = MonitorFixture::list(w);
        const int good = list->findText(QStringLiteral("SN-A"));
        const int bad = list->findText(QStringLiteral("SN-B"));
        list->setCurrentIndex(good);
        QVERIFY(w.monitor()->isPolling());
        // Both warnings come from the broken board's failed VER read after the switch, so they are
        // expected before the index changes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Watchdog did not reply")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Last error: ")));
        // The spy is made before the switch so that an identified signal sent right away is not
        // missed.
        QSignalSpy identified(w.monitor(), &BoardMonitor::identified);
        list->setCurrentIndex(bad); // the user picks the other board
        // The controls go at once, before the board thread has answered.
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        // Waiting on the signal ensures the board thread has finished its answer before polling is
        // checked.
        QVERIFY(identified.wait(MonitorFixture::kWait));
        QVERIFY(!w.monitor()->isPolling());
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
    }

    // Outside text cannot forge a journal line, and a long serial cannot
    // push the buttons off the screen; the board is still reached by its
    // real serial.
    void deviceTextInTheWindow_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("journal");
        const QString r(QChar::ReplacementCharacter);
        // CR and LF are each replaced, so the injected text stays on the same journal line as the
        // prefix.
        QTest::newRow("CR LF") << "SN\r\n2026 System reset"
                               << "Detected watchdog SN" + r + r + "2026 System reset";
        QTest::newRow("DEL and ESC") << QString::fromLatin1("A\x7f"
                                                            "B\x1b[2J")
                                     << "Detected watchdog A" + r + "B" + r + "[2J";
        // A long serial made only of printable characters is kept whole in the journal and the
        // list; only the error label shortens it.
        QTest::newRow("126 characters") << QString(126, QLatin1Char('7'))
                                        << "Detected watchdog " + QString(126, QLatin1Char('7'));
    }

    void deviceTextInTheWindow()
    {
        QFETCH(QString, serial);
        QFETCH(QString, journal);
        // The expected list text is the journal line without its fixed prefix, that is, the serial
        // after replacement.
        const QString shown = journal.mid(QStringLiteral("Detected watchdog ").size());
        // The board is plugged with the raw serial, so the replacement happens inside the window
        // code.
        fx.sim.plug(Device::torva(QStringLiteral("b"), serial));
        Varnak w;
        w.show();
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(fx.journalLines(), QStringList({"Application started", journal}));
        QComboBox *list = MonitorFixture::list(w);
        QCOMPARE(list->currentText(), shown);
        QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(), shown);
        QCOMPARE(w.monitor()->model(), QStringLiteral("Torva"));
        // Records are cleared so that the single ping can be checked alone.
        fx.sim.clearRecords();
        QCOMPARE(MonitorFixture::ping(w), 1);
        QCOMPARE(fx.writes(), QStringList{"01 01"});
        // Both the size hint and the actual width must stay under 600 pixels, even with a
        // 126-character serial.
        QVERIFY2(w.sizeHint().width() < 600, qPrintable(QString::number(w.sizeHint().width())));
        QVERIFY2(w.width() < 600, qPrintable(QString::number(w.width())));

        // The same board unreachable: the label elides, the tooltip has it all.
        Device broken = Device::torva(QStringLiteral("b"), serial);
        broken.faults.openFails = true;
        fx.sim.plug(broken);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot open hid ") + shown));
        QVERIFY(MonitorFixture::scan(w));
        QLabel *info = MonitorFixture::info(w);
        QCOMPARE(info->toolTip(), shown);
        // The label's HTML is turned into plain text so that its visible length and line breaks
        // can be measured without tags or entities.
        QTextDocument doc;
        doc.setHtml(info->text());
        const QString text = doc.toPlainText();
        QVERIFY(text.startsWith(QStringLiteral("Cannot communicate with device ")));
        // The visible text is at most 64 characters, so a 126-character serial must be shortened
        // in the label while the tooltip keeps it whole.
        QVERIFY(text.size() <= 64);
        QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')));
        QVERIFY2(w.sizeHint().width() < 600, qPrintable(QString::number(w.sizeHint().width())));
    }

    // Escaped for the rich-text label, shown as the text itself.
    void ampersandInSerial()
    {
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("A&B"));
        board.faults.openFails = true;
        fx.sim.plug(board);
        Varnak w;
        // The warning has the bare ampersand, while the rich-text label needs it escaped.
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid A&B");
        QVERIFY(MonitorFixture::scan(w));
        QLabel *info = MonitorFixture::info(w);
        QCOMPARE(info->text(), QStringLiteral("Cannot communicate with device A&amp;B"));
        // Because the label is rich text, "&amp;" is displayed as one '&', as the parse below
        // confirms.
        QCOMPARE(info->textFormat(), Qt::RichText);
        QTextDocument doc;
        doc.setHtml(info->text());
        QCOMPARE(doc.toPlainText(), QStringLiteral("Cannot communicate with device A&B"));
    }

private:
    // Shared by every test and reset in init(); it owns the board simulator and the helpers that
    // drive and inspect the window.
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestIdentification)
#include "tst_identification.moc"
