// The device layer on its own: outside text made printable, status decoding,
// and the exchange with a simulated board.
#include "device/wdgboard.h"
#include "sim/simcontrol.h"
#include "testmain.h"

using hidsim::Device;

class TestWdgBoard : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test: unplugs every simulated device, lets HID init succeed again and
    // clears the call records, so counts such as the opens checked in failures() only see that
    // test's own calls.
    void init()
    {
        sim.unplugAll();
        sim.setInitFails(false);
        sim.clearRecords();
    }

    // Each row pairs an input with its expected output; every refused character becomes exactly
    // one U+FFFD, and printable non-ASCII text passes through untouched.
    void printable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString r(QChar::ReplacementCharacter);
        QTest::newRow("plain") << "SN-0001"
                               << "SN-0001";
        QTest::newRow("non-ASCII kept")
            << QStringLiteral("Серийный-№7 é") << QStringLiteral("Серийный-№7 é");
        // CR and LF each become their own replacement, so a serial cannot start a new line in a
        // log or a label.
        QTest::newRow("CR LF") << "SN\r\nforged"
                               << "SN" + r + r + "forged";
        // fromLatin1 with an explicit length of 3 keeps the embedded NUL, where a C-string
        // constructor would stop at it.
        QTest::newRow("NUL") << QString::fromLatin1("A\0B", 3) << "A" + r + "B";
        // Tab (0x09), DEL (0x7F) and the C1 control 0x85 are all replaced, one replacement each.
        QTest::newRow("tab, DEL, C1") << QString::fromLatin1("\t\x7f\x85") << r + r + r;
        QTest::newRow("line separator")
            << QStringLiteral("a\u2028b\u2029c") << "a" + r + "b" + r + "c";
        // Bidirectional embeddings, overrides and isolates would reorder a
        // title or a label; their neighbours in the table are ordinary text.
        QTest::newRow("bidi embeddings and overrides")
            << QStringLiteral("\u202a1\u202b2\u202c3\u202d4\u202e5")
            << r + "1" + r + "2" + r + "3" + r + "4" + r + "5";
        QTest::newRow("bidi isolates") << QStringLiteral("\u20661\u20672\u20683\u20694")
                                       << r + "1" + r + "2" + r + "3" + r + "4";
        QTest::newRow("serial reversed by an override")
            << QStringLiteral("SN-\u202e1000-NS") << "SN-" + r + "1000-NS";
        // These four sit beside the refused code points or are ordinary right-to-left text, and
        // all come back unchanged, so only the listed bidi controls are refused.
        QTest::newRow("neighbours kept") << QStringLiteral("\u202f\u206a\u200f\u05d0")
                                         << QStringLiteral("\u202f\u206a\u200f\u05d0");
    }

    // wdg::printable must turn each row's text into its expected output exactly.
    void printable()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(wdg::printable(text), shown);
    }

    // The report is built from five fields; the third picks the channel 3 kind (3 temperature, 1
    // input, 2 output, 9 unknown), the fourth is the integer part and the fifth a fraction where
    // 5000 adds 0.5 (23 with 5000 gives 23.5).
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<double>("value");
        QTest::newRow("23.5") << hidsim::statusReport(0, 0, 3, 23, 5000) << int(wdg::Ch3Temperature)
                              << true << 23.5;
        // The integer part is signed; the fraction adds to it.
        QTest::newRow("-4.5") << hidsim::statusReport(0, 0, 3, 0xFB, 5000)
                              << int(wdg::Ch3Temperature) << true << -4.5;
        // 0xFF, read as -1, means no reading: hasValue is false even though the report carries a
        // byte there.
        QTest::newRow("-1 is 0xFF: none") << hidsim::statusReport(0, 0, 3, 0xFF, 5000)
                                          << int(wdg::Ch3Temperature) << false << 0.0;
        // 0x80 is -128, the lowest signed byte, and with fraction 0 it stays -128.0, so only 0xFF
        // is taken as no reading.
        QTest::newRow("-128") << hidsim::statusReport(0, 0, 3, 0x80, 0) << int(wdg::Ch3Temperature)
                              << true << -128.0;
        QTest::newRow("input 0") << hidsim::statusReport(0, 0, 1, 0) << int(wdg::Ch3Input) << true
                                 << 0.0;
        QTest::newRow("output 3") << hidsim::statusReport(0, 0, 2, 3) << int(wdg::Ch3Output) << true
                                  << 3.0;
        // An unknown kind code 9 decodes as Off with no value.
        QTest::newRow("type 9") << hidsim::statusReport(0, 0, 9, 3) << int(wdg::Ch3Off) << false
                                << 0.0;
        // Even with kind 3 and a value of 20, a report whose first field is 4 decodes channel 3 as
        // Off.
        QTest::newRow("CH1 only") << hidsim::statusReport(4, 0xFF, 3, 20) << int(wdg::Ch3Off)
                                  << false << 0.0;
    }

    // The value is compared only when the row expects one; rows without a value give 0.0, which is
    // never checked.
    void decoding()
    {
        QFETCH(QByteArray, report);
        QFETCH(int, kind);
        QFETCH(bool, hasValue);
        QFETCH(double, value);
        // fromReport takes unsigned bytes, so the QByteArray's char buffer is reinterpreted as
        // unsigned char.
        const auto s = wdg::ChannelStatus::fromReport(
            reinterpret_cast<const unsigned char *>(report.constData()));
        QCOMPARE(int(s.ch3Kind()), kind);
        QCOMPARE(s.ch3HasValue, hasValue);
        if (hasValue)
            QCOMPARE(s.ch3Value, value);
    }

    // One round trip with a simulated board: a command write, a version read and a status read,
    // and then the close that comes with the destruction of the Board that owns the handle.
    void exchange()
    {
        // The status sets channel 1 to state 1, channel 2 to state 0, and channel 3 to a
        // temperature of 0xFB (-5) plus 0.5, so -4.5.
        sim.plug(Device::selk(QStringLiteral("b"), QStringLiteral("SN1"), "2.0L 00000000001")
                     .setStatus(hidsim::statusReport(1, 0, 3, 0xFB, 5000)));
        wdg::Board board = wdg::Board::open(QStringLiteral("SN1"));
        QVERIFY(board.isOpen());
        const auto written = board.send(wdg::CmdTest);
        QVERIFY(written.ok);
        // send reports 2 bytes written, the same two bytes that appear in the write record below.
        QCOMPARE(written.returned, 2);
        const auto ver = board.readVersion();
        QVERIFY(ver.ok);
        QCOMPARE(ver.value.text, QStringLiteral("2.0L 00000000001"));
        const auto status = board.readStatus();
        QVERIFY(status.ok);
        QCOMPARE(int(status.value.ch1State), 1);
        QCOMPARE(int(status.value.ch2State), 0);
        QCOMPARE(status.value.ch3Value, -4.5);
        QStringList writes;
        for (const hidsim::Record &r : sim.records(QStringLiteral("write")))
            writes << hidsim::toHex(r.data);
        // The version and status reads add no write record: the only write is the command's two
        // bytes.
        QCOMPARE(writes, QStringList{"01 05"});
        // Reading does not close the device; the handle stays open for as long as a Board owns it.
        QCOMPARE(sim.records(QStringLiteral("close")).size(), 0);
        {
            // Ownership moves with the Board: the destruction of `moved` at the end of this block
            // is what closes the device, while the moved-from `board` is still in scope.
            wdg::Board moved = std::move(board);
        }
        QCOMPARE(sim.records(QStringLiteral("close")).size(), 1);
    }

    // Each fault set on the device shows up in the matching call: the write fails, feature report
    // 4 (status) returns 5 bytes, and feature report 2 (version) returns -1.
    void failures()
    {
        Device d = Device::torva(QStringLiteral("b"), QStringLiteral("SN1"));
        d.faults.writeResult = -1;
        // readStatus treats a 5-byte answer as a failure and still passes 5 on in `returned`.
        d.faults.featureResult[0x04] = 5;
        d.faults.featureResult[0x02] = -1;
        sim.plug(d);
        wdg::Board board = wdg::Board::open(QStringLiteral("SN1"));
        const auto written = board.send(wdg::CmdPing);
        QVERIFY(!written.ok);
        QCOMPARE(written.error, QStringLiteral("write failed (simulated fault)"));
        const auto status = board.readStatus();
        QVERIFY(!status.ok);
        QCOMPARE(status.returned, 5);
        const auto ver = board.readVersion();
        QVERIFY(!ver.ok);
        QCOMPARE(ver.returned, -1);
        QVERIFY(!ver.error.isEmpty());

        // An empty serial is never tried; an unknown one is reported.
        QVERIFY(!wdg::Board::open(QString()).isOpen());
        // The warning shows the serial through printable(): the newline becomes U+FFFD, whose
        // UTF-8 bytes are EF BF BD.
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid NO\xef\xbf\xbdSUCH");
        QVERIFY(!wdg::Board::open(QStringLiteral("NO\nSUCH")).isOpen());
        // Two opens are recorded, the SN1 open above and NO\nSUCH, so the empty serial never
        // reached the HID layer.
        QCOMPARE(sim.records(QStringLiteral("open")).size(), 2);

        // When HID init fails, findBoards logs a warning and returns a value that tests false.
        sim.setInitFails(true);
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QVERIFY(!wdg::findBoards());
    }

    // Only a refusal of the device node counts as "no permission": not an
    // unplugged board, not another failure to open, not a board that opened.
    void openDenied_data()
    {
        QTest::addColumn<int>("fault"); // 0 none, 1 open fails, 2 open denied, 3 unplugged
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("denied");
        QTest::newRow("opens") << 0 << true << false;
        QTest::newRow("open fails") << 1 << false << false;
        QTest::newRow("no permission") << 2 << false << true;
        QTest::newRow("unplugged") << 3 << false << false;
    }
    // Only fault 2 sets openDenied; fault 3 leaves the device unplugged, so that open fails
    // without a refusal.
    void openDenied()
    {
        QFETCH(int, fault);
        QFETCH(bool, opened);
        QFETCH(bool, denied);
        Device d = Device::torva(QStringLiteral("b"), QStringLiteral("SN1"));
        d.faults.openFails = fault == 1;
        d.faults.openDenied = fault == 2;
        if (fault != 3)
            sim.plug(d);
        // Every row that does not open logs the same warning, whether the device refused, failed
        // or was missing.
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN1");
        const wdg::Board board = wdg::Board::open(QStringLiteral("SN1"));
        QCOMPARE(board.isOpen(), opened);
        // isDenied is true only for a refused node, which lets a caller tell a permission problem
        // apart from a missing or failing board.
        QCOMPARE(board.isDenied(), denied);
    }

private:
    // Controller over the default directory; init() resets it before each test.
    hidsim::Controller sim{hidsim::Controller::defaultDir()};
};

// Expands to the test's main(); the moc include after it is needed because a Q_OBJECT class is
// declared in this .cpp file.
VARNAK_TEST_MAIN(TestWdgBoard)
#include "tst_wdgboard.moc"
