// The DFU reports: GET STAT decoding, GET INFO, command bytes, error texts,
// and the simulated DFU device answering them.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "dfufixture.h"

#include <QProcess>

using namespace dfu;

class TestDfuProtocol : public QObject
{
    Q_OBJECT

    DfuFixture fx;

private slots:
    void init() { fx.reset(); }

    // The offsets are checked by position: byte 1 is the state, byte 2 the error, then three
    // little-endian 32-bit words: address in bytes 3..6, maxsize in 7..10 and id in 11..14.
    void statusFieldsAtTheirOffsets()
    {
        const unsigned char report[15] = {0x03, 0x81, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55,
                                          0x66, 0x77, 0x08, 0x99, 0xAA, 0xBB, 0x0C};
        const DfuStatus s = DfuStatus::fromReport(report);
        QCOMPARE(s.state, quint8(0x81));
        QCOMPARE(s.error, quint8(0x07));
        QCOMPARE(s.address, 0x44332211u);
        QCOMPARE(s.maxsize, 0x08776655u);
        QCOMPARE(s.id, 0x0CBBAA99u);
    }

    // The simulated device keeps the last SET ADDR argument, and GET STAT returns it together with
    // the configured maxsize and board id.
    void statusFromTheDevice()
    {
        hidsim::DfuConfig c;
        c.maxsize = 0x00012345;
        c.boardId = 0xA1B2C3D4;
        fx.setConfig(c);
        const hid::Handle h = fx.open();
        QVERIFY(h);
        // commandSent is true only for a full 6-byte command write (see commandBytes).
        QVERIFY(commandSent(dfuCommand(h.get(), CmdSetAddr, 0x0BADF00D)));
        DfuStatus s;
        QVERIFY(dfuGetStatus(h.get(), s));
        QCOMPARE(s.maxsize, 0x00012345u);
        QCOMPARE(s.id, 0xA1B2C3D4u);
        QCOMPARE(s.address, 0x0BADF00Du);
        QCOMPARE(s.state, quint8(0));
        QCOMPARE(s.error, quint8(0));
        // The request carries report ID 3 and the buffer is 15 bytes.
        const auto reads = fx.sim.records(QStringLiteral("get_feature"));
        // The last feature read returned 15 bytes, with 3 in its first byte.
        QCOMPARE(reads.last().result, 15);
        QCOMPARE(quint8(reads.last().data[0]), quint8(3));
    }

    // Any result other than a full 15-byte read is a failure: a short read, an error or an empty
    // read.
    void failedStatusRead_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("short (14)") << 14;
        QTest::newRow("failed (-1)") << -1;
        QTest::newRow("nothing (0)") << 0;
    }
    void failedStatusRead()
    {
        QFETCH(int, result);
        auto d = DfuFixture::device();
        // Forces the result of the report-3 feature read on this device only.
        d.faults.featureResult[3] = result;
        fx.sim.plug(d);
        const hid::Handle h = fx.open();
        DfuStatus s;
        // A known id shows whether a failed read leaves the struct as it was.
        s.id = 42;
        // The warning quotes the raw result, for example "GET STAT failed (14)".
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("GET STAT failed (%1)").arg(result)));
        QVERIFY(!dfuGetStatus(h.get(), s));
        QCOMPARE(s.id, 42u); // untouched
    }

    void nullHandle()
    {
        DfuStatus s;
        QVERIFY(!dfuGetStatus(nullptr, s)); // and no log line (an unexpected one would fail)
        // A null handle also gives an empty info string.
        QVERIFY(dfuGetInfo(nullptr).isEmpty());
    }

    // When non-zero, `forced` overrides how many bytes the report-4 read returns.
    void info_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("forced");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("WDG DFU 1.4") << 0 << "WDG DFU 1.4";
        // An answer that fills all 32 bytes with no terminating zero is taken whole.
        QTest::newRow("32 characters, no zero")
            << QByteArray(32, 'x') << 0 << QString(32, QLatin1Char('x'));
        // A forced result of 6 yields 5 characters, and none of the remaining 'y' bytes held by
        // the device show up.
        QTest::newRow("short answer shows no stale bytes") << QByteArray(32, 'y') << 6 << "yyyyy";
        // Info bytes are read as Latin-1: 0xE9 becomes é.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9") << 0 << QString::fromUtf8("café");
    }
    void info()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, forced);
        QFETCH(QString, expected);
        hidsim::DfuConfig c;
        c.info = text;
        fx.setConfig(c);
        if (forced) {
            auto d = DfuFixture::device();
            d.faults.featureResult[4] = forced;
            fx.sim.plug(d);
        }
        const hid::Handle h = fx.open();
        QCOMPARE(dfuGetInfo(h.get()), expected);
    }

    void infoFails()
    {
        auto d = DfuFixture::device();
        d.faults.featureResult[4] = -1;
        fx.sim.plug(d);
        const hid::Handle h = fx.open();
        QTest::ignoreMessage(QtWarningMsg, "GET INFO failed");
        QVERIFY(dfuGetInfo(h.get()).isEmpty());
    }

    void commandBytes()
    {
        const hid::Handle h = fx.open();
        // A command is 6 bytes: 0x01, the command byte, then the 32-bit argument low byte first,
        // so 0x01020304 goes out as 04 03 02 01.
        QCOMPARE(dfuCommand(h.get(), CmdErase, 0x01020304), 6);
        QCOMPARE(fx.writes().last(), QByteArray("\x01\x02\x04\x03\x02\x01", 6));
        QCOMPARE(dfuCommand(h.get(), CmdLaunch, 0), 6);
        QCOMPARE(fx.writes().last(), QByteArray("\x01\x05\x00\x00\x00\x00", 6));
        // commandSent accepts only a result of exactly 6.
        QVERIFY(!commandSent(5));
        QVERIFY(commandSent(6));
    }

    // Codes 0 to 8 have their own texts; every code above 8, up to 255, falls back to "unknown
    // error".
    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "no error";
        QTest::newRow("1") << 1 << "flash operation";
        QTest::newRow("2") << 2 << "busy";
        QTest::newRow("3") << 3 << "invalid address";
        QTest::newRow("4") << 4 << "alignment error";
        QTest::newRow("5") << 5 << "write to non-erased area";
        QTest::newRow("6") << 6 << "read/write protected";
        QTest::newRow("7") << 7 << "crc error";
        QTest::newRow("8") << 8 << "overrun";
        QTest::newRow("9") << 9 << "unknown error";
        QTest::newRow("255") << 255 << "unknown error";
    }
    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(errorText(quint8(code)), text);
    }

    // The simulated device itself: erase timing, address semantics, refusal
    // of writes over written bytes, and the oversize erase.
    void simulatedDeviceBehaviour()
    {
        hidsim::DfuConfig c;
        // A 300 ms erase is long enough for the first status read to still see the Erasing flag.
        c.eraseMs = 300;
        c.maxsize = 200;
        fx.setConfig(c);
        const hid::Handle h = fx.open();
        DfuStatus s;
        QCOMPARE(dfuCommand(h.get(), CmdErase, 100), 6);
        QVERIFY(dfuGetStatus(h.get(), s));
        QVERIFY(s.state & Erasing);
        // Polls until the flag clears, for at most 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(dfuGetStatus(h.get(), s) && !(s.state & Erasing), 5000);
        // Erasing 100 bytes leaves 100 bytes of 0xFF.
        QCOMPARE(fx.flash(), QByteArray(100, char(0xFF)));

        // A 64-byte report with ID 2, zeros in bytes 1..7 and 0xAB in the remaining 56 bytes.
        unsigned char report[64] = {2};
        std::fill(report + 8, report + 64, 0xAB);
        QCOMPARE(dfuCommand(h.get(), CmdSetAddr, 56), 6);
        QCOMPARE(hid_write(h.get(), report, 64), 64);
        QVERIFY(dfuGetStatus(h.get(), s));
        QCOMPARE(s.error, quint8(0));
        // The address advances by all 56 data bytes, 56 + 56 = 112, even though only 44 of them
        // fit in the erased area.
        QCOMPARE(s.address, 112u);
        // Only the erased 100 bytes exist: 44 of the chunk landed.
        QCOMPARE(fx.flash(), QByteArray(56, char(0xFF)) + QByteArray(44, char(0xAB)));
        // Writing the same place again: "write to non-erased area".
        QCOMPARE(dfuCommand(h.get(), CmdSetAddr, 56), 6);
        QCOMPARE(hid_write(h.get(), report, 64), 64);
        QVERIFY(dfuGetStatus(h.get(), s));
        QCOMPARE(s.error, quint8(5));
        // An erase beyond maxsize: "overrun".
        QCOMPARE(dfuCommand(h.get(), CmdErase, 201), 6);
        QVERIFY(dfuGetStatus(h.get(), s));
        // 201 exceeds maxsize 200 by one byte, which is enough for error 8.
        QCOMPARE(s.error, quint8(8));
    }

    // The control tool writes the same configuration the tests use.
    void toolConfiguresTheDevice()
    {
        // Runs the hidsim control tool against this fixture's simulator directory and returns its
        // exit code.
        const auto tool = [&](const QStringList &args) {
            return QProcess::execute(QStringLiteral(VARNAK_HIDSIM_TOOL),
                                     QStringList{"--dir", fx.sim.dir()} + args);
        };
        QCOMPARE(tool({"plug-dfu", "t1", "--serial", "S-7", "--maxsize", "0x1000", "--board-id",
                       "0xA1B2C3D4", "--info", "boot 2", "--erase-ms", "-1"}),
                 0);
        // "5@3" sets write error 5 at write 3, and "2=4" sets commandResult[2] to 4, as `expected`
        // spells out below.
        QCOMPARE(tool({"set-dfu", "t1", "--write-error", "5@3", "--command-result", "2=4",
                       "--status-fail-after", "7", "--status-result", "14"}),
                 0);
        // A malformed --write-error value exits with 2.
        QCOMPARE(tool({"set-dfu", "t1", "--write-error", "x"}), 2);
        hidsim::DfuConfig expected;
        expected.maxsize = 0x1000;
        expected.boardId = 0xA1B2C3D4;
        expected.info = "boot 2";
        expected.eraseMs = -1;
        expected.writeError = 5;
        expected.writeErrorAt = 3;
        expected.commandResult[2] = 4;
        expected.statusFailAfter = 7;
        expected.statusResult = 14;
        // Comparing the JSON forms compares every stored field at once.
        QCOMPARE(hidsim::loadDfuConfig(fx.sim.dir(), "t1").toJson(), expected.toJson());
        QCOMPARE(fx.sim.device("t1")->serial, QString("S-7"));
        // plug-dfu gives the device product ID 0xA26E.
        QCOMPARE(fx.sim.device("t1")->productId, quint16(0xA26E));
        QCOMPARE(tool({"set-dfu", "t1", "--clear-faults"}), 0);
        // --clear-faults empties the command results.
        QCOMPARE(hidsim::loadDfuConfig(fx.sim.dir(), "t1").commandResult.size(), 0);
    }

    // 0x13 turns the watchdog board into its DFU interface; Launch brings
    // the watchdog board back. Old handles die each time.
    void rebootToDfuAndLaunch()
    {
        fx.sim.unplugAll();
        fx.sim.plug(hidsim::Device::torva(DfuFixture::kId, QString(DfuFixture::kSerial)));
        // Opens the watchdog board by vendor 0x0483 and product 0xA26D, the IDs that must stop
        // working after the reboot.
        hid::Handle board(hid_open(0x0483, 0xA26D, nullptr));
        QVERIFY(board);
        // Command 0x13 in report 1 switches the board to its DFU interface.
        const unsigned char reboot[2] = {0x01, 0x13};
        QCOMPARE(hid_write(board.get(), reboot, 2), 2);
        QVERIFY(!hid_open(0x0483, 0xA26D, nullptr));
        hid::Handle dfuHandle = fx.open();
        QVERIFY(dfuHandle);
        // The same simulated device now shows the DFU product name and keeps its serial.
        QCOMPARE(fx.sim.device(DfuFixture::kId)->product, QString("WDG DFU"));
        QCOMPARE(fx.sim.device(DfuFixture::kId)->serial, QString(DfuFixture::kSerial));
        QCOMPARE(hid_write(board.get(), reboot, 2), -1); // the old handle is dead

        // Launch turns the device back into the watchdog board, which can be opened again by its
        // serial.
        QCOMPARE(dfuCommand(dfuHandle.get(), CmdLaunch, 0), 6);
        hid::Handle back(
            hid_open(0x0483, 0xA26D, QString(DfuFixture::kSerial).toStdWString().c_str()));
        QVERIFY(back);
        // The DFU interface is gone again.
        QVERIFY(!fx.open());
        // After the round trip the device equals a freshly built torva device, so no DFU state is
        // left on it.
        QCOMPARE(*fx.sim.device(DfuFixture::kId),
                 hidsim::Device::torva(DfuFixture::kId, QString(DfuFixture::kSerial)));
    }
};

VARNAK_TEST_MAIN(TestDfuProtocol)
#include "tst_dfuprotocol.moc"
