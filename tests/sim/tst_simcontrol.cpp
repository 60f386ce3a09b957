// The control side of the simulated board: control files, the record and the
// varnak-hidsim command-line tool.

#include "testmain.h"

#include "sim/simcontrol.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using hidsim::Controller;
using hidsim::Device;
using hidsim::Record;

// Registers these types so QTest::addColumn and QFETCH can carry them through the data rows of
// pingStatistics and devicesSurviveTheControlFile.
Q_DECLARE_METATYPE(QVector<qint64>)
Q_DECLARE_METATYPE(hidsim::Device)

class TestSimControl : public QObject
{
    Q_OBJECT

private:
    // One controller on the default control folder serves every slot. The tool is pointed at the
    // same folder, so boards plugged or changed through either side are seen by the other. State
    // left by one slot stays until init() clears it.
    Controller sim{Controller::defaultDir()};

    // Runs the tool on the test's control folder; returns its exit code.
    int tool(const QStringList &args, QString *output = nullptr)
    {
        QProcess p;
        p.setProgram(QStringLiteral(VARNAK_HIDSIM_TOOL));
        // --dir comes before the command, so each run uses this folder whatever VARNAK_SIM_DIR
        // holds. toolNeedsADirectory shows the tool failing when it has neither.
        p.setArguments(QStringList{QStringLiteral("--dir"), sim.dir()} + args);
        p.start();
        // The values -100 (timeout after 30 seconds) and -101 (crash) lie outside the codes the
        // tool gives here (0, 1 and 2). A hang or a crash therefore never matches an expected exit
        // code.
        if (!p.waitForFinished(30000))
            return -100;
        // Standard output is read only when the caller asks for it; standard error is left unread.
        if (output)
            *output = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
    }

    // Replaces the record file's whole content, so a test can feed exact lines, malformed ones
    // included, without any client writing records. A failing QVERIFY here returns from this
    // helper only, and the calling slot goes on.
    void writeRecordLog(const QByteArray &content)
    {
        QFile f(sim.recordFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    // Runs before each slot. The control folder outlives slots, so the boards, records and
    // init-fails switch left by the previous slot are cleared here.
    void init()
    {
        sim.unplugAll();
        sim.clearRecords();
        sim.setInitFails(false);
    }

    // Each row is plugged alone and must read back field for field. The control file therefore has
    // to keep absent optionals, non-ASCII and quoted text, extreme ids, a large report id and
    // every fault setting.
    void devicesSurviveTheControlFile_data()
    {
        QTest::addColumn<Device>("device");
        QTest::newRow("torva") << Device::torva(QStringLiteral("t1"), QStringLiteral("SN1"));
        QTest::newRow("selk, other version")
            << Device::selk(QStringLiteral("s1"), QStringLiteral("SN2"), "2.0L 99999999999");
        // No serial and, two lines down, no manufacturer: the equality check needs these to come
        // back absent.
        Device missing = Device::torva(QStringLiteral("m"), std::nullopt);
        missing.manufacturer.reset();
        missing.product = QString::fromUtf8("Prodükt \"quoted\"");
        QTest::newRow("missing and odd strings") << missing;
        Device faulty = Device::torva(QStringLiteral("f"), QStringLiteral("SN3"));
        // Edge values: the highest 16-bit vendor id, product id 0, and a 64-byte report under id
        // 0xFF.
        faulty.vendorId = 0xFFFF;
        faulty.productId = 0;
        faulty.interfaceNumber = 3;
        faulty.path = QStringLiteral("/dev/hidraw3");
        faulty.featureReports[0xFF] = QByteArray(64, '\xff');
        // Fault settings include feature results both positive and negative, and a write result of
        // 0. That 0 has to stay distinct from having no write result at all.
        faulty.faults.openFails = true;
        faulty.faults.featureResult[2] = 5;
        faulty.faults.featureResult[4] = -1;
        faulty.faults.writeResult = 0;
        QTest::newRow("faults and edge values") << faulty;
        Device denied = Device::torva(QStringLiteral("d"), QStringLiteral("SN4"));
        denied.faults.openDenied = true;
        QTest::newRow("open denied") << denied;
    }

    void devicesSurviveTheControlFile()
    {
        QFETCH(Device, device);
        // plug() writes the board out and device() reads it back from the folder. devices()
        // counting one also proves that init() removed the boards of earlier rows.
        QVERIFY(sim.plug(device));
        const auto back = sim.device(device.id);
        QVERIFY(back);
        QVERIFY(*back == device);
        QCOMPARE(sim.devices().size(), 1);
    }

    void plugRejectsBadIdsAndUnplugs()
    {
        // Rejected ids: empty, containing a space, containing a path step, starting with a dot,
        // and 65 characters long.
        for (const QString &id : {QString(), QStringLiteral("a b"), QStringLiteral("../x"),
                                  QStringLiteral(".hidden"), QString(65, QLatin1Char('a'))})
            QVERIFY2(!sim.plug(Device::torva(id, QStringLiteral("S"))), qPrintable(id));
        // Plugged as b and then a, yet a comes first: devices() does not list boards in plug
        // order.
        QVERIFY(sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("S2"))));
        QVERIFY(sim.plug(Device::torva(QStringLiteral("a"), QStringLiteral("S1"))));
        QCOMPARE(sim.devices().size(), 2);
        QCOMPARE(sim.devices().first().id, QStringLiteral("a"));
        QVERIFY(sim.unplug(QStringLiteral("a")));
        // A second unplug of the same id returns false, since nothing is plugged under it any
        // more.
        QVERIFY(!sim.unplug(QStringLiteral("a")));
        sim.unplugAll();
        QVERIFY(sim.devices().isEmpty());
        // A controller with no folder refuses to plug.
        QVERIFY(
            !Controller(QString()).plug(Device::torva(QStringLiteral("a"), QStringLiteral("S"))));
    }

    // The version report is the id byte 0x02 followed by exactly 16 text bytes, 17 bytes in all.
    // Shorter text is padded with spaces and longer text is cut: "1.2U 0123456789ABCD" has 19
    // characters and loses "BCD".
    void setVerPadsAndCuts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("exact") << QByteArray("1.2U 0123456789A")
                               << QByteArray("\x02"
                                             "1.2U 0123456789A");
        QTest::newRow("short") << QByteArray("1.2U")
                               << QByteArray("\x02"
                                             "1.2U            ");
        QTest::newRow("long") << QByteArray("1.2U 0123456789ABCD")
                              << QByteArray("\x02"
                                            "1.2U 0123456789A");
    }

    void setVerPadsAndCuts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, report);
        Device d;
        d.setVer(text);
        // featureReports is keyed by report id, and kVerReportId is the key that setVer fills.
        QCOMPARE(d.featureReports.value(hidsim::kVerReportId), report);
        QCOMPARE(report.size(), hidsim::kFeatureReportLength);
    }

    // Encoded as the board does; the program decodes (int8) + (frac/1000)/10.
    void temperatureEncoding_data()
    {
        QTest::addColumn<double>("celsius");
        QTest::addColumn<QByteArray>("head"); // bytes 0-6
        // Byte 0 is 04, and bytes 1 and 2 are the two channel values passed in (1 and 0). Byte 4
        // holds the whole degrees as int8 and bytes 5-6 a little-endian fraction. For 23.5, 0x17
        // is 23 and 88 13 is 0x1388 = 5000, so 23 + 5000/1000/10 = 23.5.
        QTest::newRow("23.5") << 23.5 << QByteArray::fromHex("04010003178813");
        // Negative values floor the whole part: -4.5 is 0xfb (-5) plus 0.5. fromHex skips the
        // spaces, which only group the bytes.
        QTest::newRow("-4.5") << -4.5 << QByteArray::fromHex("040100 03 fb 8813");
        QTest::newRow("100") << 100.0 << QByteArray::fromHex("04010003640000");
        // -0.25 becomes 0xff (-1) plus 0x1d4c = 7500, that is -1 + 0.75.
        QTest::newRow("-0.25 collides with no temperature")
            << -0.25 << QByteArray::fromHex("04010003ff4c1d");
        // The fraction of 5.99999 rounds to 10000, which carries into the next degree: 06 with a
        // fraction of 0.
        QTest::newRow("rounds up to next degree")
            << 5.99999 << QByteArray::fromHex("04010003060000");
    }

    void temperatureEncoding()
    {
        QFETCH(double, celsius);
        QFETCH(QByteArray, head);
        const QByteArray r = hidsim::temperatureStatus(1, 0, celsius);
        QCOMPARE(r.size(), hidsim::kFeatureReportLength);
        QCOMPARE(r.left(7), head);
        // The 7 head bytes plus 10 zero bytes make up the 17-byte report.
        QCOMPARE(r.mid(7), QByteArray(10, '\0'));
    }

    // Hex text is accepted as whole digit pairs in either case, with any whitespace between pairs.
    // A pair split by whitespace, an odd digit count, a non-hex character or a 0x prefix makes the
    // parse fail. Empty text is valid and gives no bytes.
    void hexParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("spaced") << "04 01 ff" << true << QByteArray("\x04\x01\xff");
        QTest::newRow("packed, upper case") << "0401FF" << true << QByteArray("\x04\x01\xff");
        QTest::newRow("mixed whitespace") << " 04\t01\n" << true << QByteArray("\x04\x01");
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("odd digits") << "041" << false << QByteArray();
        QTest::newRow("split nibble") << "0 4" << false << QByteArray();
        QTest::newRow("not hex") << "0g" << false << QByteArray();
        QTest::newRow("prefix") << "0x04" << false << QByteArray();
    }

    void hexParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto parsed = hidsim::fromHex(text);
        QCOMPARE(bool(parsed), valid);
        if (valid) {
            QCOMPARE(*parsed, bytes);
            // For valid rows, the output of toHex must parse back to the same bytes.
            QCOMPARE(hidsim::fromHex(hidsim::toHex(bytes)).value(), bytes);
        }
    }

    // A line still being appended, or garbage, is not a record.
    void recordsSkipPartialAndBadLines()
    {
        // Record lines read "usec device op result hex-data". Of these eight lines only the open,
        // the first write and the get_feature are kept. The garbage line, the non-numeric result,
        // the lone hex digit "1", the blank line and the final line without a newline are all
        // dropped.
        writeRecordLog("100 t open 0\n"
                       "200 t write 2 01 01\n"
                       "garbage\n"
                       "300 t write x 01\n"
                       "400 t write 2 1 01\n"
                       "\n"
                       "500 t get_feature 17 02 31\n"
                       "600 t write 2 01");
        const QVector<Record> all = sim.records();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].op, QStringLiteral("open"));
        QCOMPARE(all[1].usec, 200);
        QCOMPARE(all[1].data, QByteArray("\x01\x01", 2));
        QCOMPARE(all[2].result, 17);
        // records(op) filters by operation and writes(data) by payload, both over the kept lines
        // only.
        QCOMPARE(sim.records(QStringLiteral("write")).size(), 1);
        QCOMPARE(sim.writes(QByteArray("\x01\x01", 2)).size(), 1);
        sim.clearRecords();
        QVERIFY(sim.records().isEmpty());
    }

    // Statistics are taken over the gaps between consecutive pings, in ms. One ping has no gap, so
    // everything is zero. Five pings with one 7000 ms gap among 2500 ms gaps give median 2500 and
    // largest 7000. Gaps of 1 and 3 ms give median 2.0, the mean of the middle pair.
    void pingStatistics_data()
    {
        QTest::addColumn<QVector<qint64>>("pingTimes"); // usec
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("median");
        QTest::addColumn<double>("largest");
        QTest::newRow("none") << QVector<qint64>{} << 0 << 0.0 << 0.0;
        QTest::newRow("one") << QVector<qint64>{1000} << 1 << 0.0 << 0.0;
        QTest::newRow("steady") << QVector<qint64>{0, 2500000, 5000000, 7500000} << 4 << 2500.0
                                << 2500.0;
        QTest::newRow("one stall")
            << QVector<qint64>{0, 2500000, 5000000, 12000000, 14500000} << 5 << 2500.0 << 7000.0;
        QTest::newRow("even count of intervals")
            << QVector<qint64>{0, 1000, 4000} << 3 << 2.0 << 3.0;
    }

    // Only writes of 01 01 count; other commands and reads in between do not.
    void pingStatistics()
    {
        QFETCH(QVector<qint64>, pingTimes);
        QFETCH(int, count);
        QFETCH(double, median);
        QFETCH(double, largest);
        QVector<Record> records;
        for (qint64 t : pingTimes) {
            // Record fields in order: usec, device, op, result, data. The read and the second
            // write fall 10 and 20 usec after each ping, inside its gap, so they cannot shift the
            // intervals.
            records.append({t, QStringLiteral("t"), QStringLiteral("write"), 2, "\x01\x01"});
            records.append({t + 10, QStringLiteral("t"), QStringLiteral("get_feature"), 17,
                            QByteArray("\x01\x01", 2)});
            records.append({t + 20, QStringLiteral("t"), QStringLiteral("write"), 2, "\x01\x02"});
        }
        // pingStats works on the list it is given, without touching the control folder.
        const hidsim::PingStats s = Controller::pingStats(records);
        QCOMPARE(s.count, count);
        QCOMPARE(s.medianMs, median);
        QCOMPARE(s.largestMs, largest);
    }

    void toolPlugsWithEveryOption()
    {
        // Every plug option at once. --vid takes hex with 0x and --pid takes decimal, so 0x1234
        // and 4660 land on the same value, shown as 1234:1234 in the listing.
        QCOMPARE(tool({"plug",
                       "t1",
                       "--model",
                       "selk",
                       "--ver",
                       "3.1L 00000000042",
                       "--serial",
                       "ABC",
                       "--no-manufacturer",
                       "--product",
                       "Other",
                       "--vid",
                       "0x1234",
                       "--pid",
                       "4660",
                       "--interface",
                       "2",
                       "--path",
                       "/dev/hidraw9",
                       "--temp",
                       "-4.5",
                       "--report",
                       "7=07 aa",
                       "--open-fails",
                       "--open-denied",
                       "--feature-result",
                       "2=5",
                       "--feature-result",
                       "0x04=-1",
                       "--write-result",
                       "1"}),
                 0);
        Device expected =
            Device::selk(QStringLiteral("t1"), QStringLiteral("ABC"), "3.1L 00000000042");
        expected.manufacturer.reset();
        expected.product = QStringLiteral("Other");
        expected.vendorId = 0x1234;
        expected.productId = 4660;
        expected.interfaceNumber = 2;
        expected.path = QStringLiteral("/dev/hidraw9");
        // --temp given without channel options builds the status report with both channels 0.
        expected.setStatus(hidsim::temperatureStatus(0, 0, -4.5));
        // --report "7=07 aa" stores the given bytes under id 7; the first byte given is the report
        // id.
        expected.featureReports[7] = QByteArray("\x07\xaa");
        expected.faults.openFails = true;
        expected.faults.openDenied = true;
        // The "0x04=-1" argument shows that the id given to --feature-result may be written in
        // hex.
        expected.faults.featureResult = {{2, 5}, {4, -1}};
        expected.faults.writeResult = 1;
        const auto got = sim.device(QStringLiteral("t1"));
        QVERIFY(got);
        QVERIFY(*got == expected);

        // With model none no feature reports exist, and --no-serial leaves the serial absent.
        QCOMPARE(tool({"plug", "plain", "--model", "none", "--no-serial"}), 0);
        const auto plain = sim.device(QStringLiteral("plain"));
        QVERIFY(plain);
        QVERIFY(plain->featureReports.isEmpty());
        QVERIFY(!plain->serial);

        QString listing;
        QCOMPARE(tool({"list"}, &listing), 0);
        // The listing shows ids in hex, an absent manufacturer as (none) and the version in
        // quotes. Faults appear as a comma list: open_fails, open_denied, the feature results,
        // then write_result.
        QVERIFY(
            listing.contains(QLatin1String("t1  1234:1234  serial \"ABC\"  manufacturer (none)")));
        QVERIFY(listing.contains(QLatin1String("(\"3.1L 00000000042\")")));
        QVERIFY(listing.contains(QLatin1String("faults: open_fails, open_denied, feature_result "
                                               "2=5, feature_result 4=-1, write_result 1")));
    }

    void toolChangesAPluggedBoard()
    {
        // Plugging without a serial option uses the id as the serial.
        QCOMPARE(tool({"plug", "t1"}), 0);
        const auto before = sim.device(QStringLiteral("t1"));
        QVERIFY(before);
        QCOMPARE(before->serial, std::optional<QString>(QStringLiteral("t1")));

        // set-status with hex stores those bytes unchanged as report 4: 3 bytes here, with no
        // padding to the report length.
        QCOMPARE(tool({"set-status", "t1", "04 01 ff"}), 0);
        QCOMPARE(sim.device(QStringLiteral("t1"))->featureReports.value(4),
                 QByteArray("\x04\x01\xff"));
        // With --ch1 and --temp the report is built as temperatureStatus, and the unset --ch2
        // takes 0.
        QCOMPARE(tool({"set-status", "t1", "--ch1", "1", "--temp", "23.5"}), 0);
        QCOMPARE(sim.device(QStringLiteral("t1"))->featureReports.value(4),
                 hidsim::temperatureStatus(1, 0, 23.5));
        // Without --temp the plain status report is built, and the order of the options does not
        // matter.
        QCOMPARE(tool({"set-status", "t1", "--ch2", "255", "--ch1", "7"}), 0);
        QCOMPARE(sim.device(QStringLiteral("t1"))->featureReports.value(4),
                 hidsim::statusReport(7, 0xFF));
        QCOMPARE(tool({"set-ver", "t1", "9.9X ABCDEFGHIJK"}), 0);
        QCOMPARE(sim.device(QStringLiteral("t1"))->featureReports.value(2),
                 QByteArray("\x02"
                            "9.9X ABCDEFGHIJK"));

        QCOMPARE(tool({"set-fault", "t1", "--open-fails", "on", "--feature-result", "4=-1",
                       "--write-result", "-1"}),
                 0);
        auto d = sim.device(QStringLiteral("t1"));
        QVERIFY(d->faults.openFails);
        QCOMPARE(d->faults.featureResult.value(4), -1);
        QCOMPARE(d->faults.writeResult, std::optional<int>(-1));
        QCOMPARE(tool({"set-fault", "t1", "--open-denied", "on"}), 0);
        QVERIFY(sim.device(QStringLiteral("t1"))->faults.openDenied);
        QString listing;
        QCOMPARE(tool({"list"}, &listing), 0);
        QVERIFY2(listing.contains(QLatin1String("faults: open_fails, open_denied,")),
                 qPrintable(listing));
        // Each fault has an off form, and 4=off removes a single feature result. Turning
        // everything off brings the faults back to their defaults.
        QCOMPARE(tool({"set-fault", "t1", "--open-fails", "off", "--feature-result", "4=off",
                       "--write-result", "off", "--open-denied", "off"}),
                 0);
        QVERIFY(sim.device(QStringLiteral("t1"))->faults == hidsim::Faults());
        // Changing keeps the plug-in, so open handles stay valid.
        QCOMPARE(sim.device(QStringLiteral("t1"))->instance, before->instance);
    }

    // Exit code 2 marks bad usage: an unknown command or option, or a bad id, model, vid above
    // 0xFFFF, hex text or switch value. Exit code 1 marks a well-formed command aimed at a board
    // that is not plugged.
    void toolRejectsBadUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no command") << QStringList{} << 2;
        QTest::newRow("unknown command") << QStringList{"fly"} << 2;
        QTest::newRow("plug without id") << QStringList{"plug"} << 2;
        QTest::newRow("plug bad id") << QStringList{"plug", "a/b"} << 2;
        QTest::newRow("plug bad model") << QStringList{"plug", "a", "--model", "x"} << 2;
        QTest::newRow("plug bad vid") << QStringList{"plug", "a", "--vid", "70000"} << 2;
        QTest::newRow("plug bad report") << QStringList{"plug", "a", "--report", "4=zz"} << 2;
        QTest::newRow("plug unknown option") << QStringList{"plug", "a", "--colour", "red"} << 2;
        QTest::newRow("status bad hex") << QStringList{"set-status", "t1", "4"} << 2;
        QTest::newRow("status of unplugged") << QStringList{"set-status", "zz", "04"} << 1;
        QTest::newRow("ver of unplugged") << QStringList{"set-ver", "zz", "1.2U"} << 1;
        QTest::newRow("unplug unplugged") << QStringList{"unplug", "zz"} << 1;
        QTest::newRow("init-fails maybe") << QStringList{"init-fails", "maybe"} << 2;
    }

    void toolRejectsBadUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        // A board is plugged first so each row can check that the rejected command changed nothing
        // and added no board.
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t1"), QStringLiteral("SN1"))));
        const Device before = *sim.device(QStringLiteral("t1"));
        QCOMPARE(tool(args), exitCode);
        QVERIFY(*sim.device(QStringLiteral("t1")) == before);
        QCOMPARE(sim.devices().size(), 1);
    }

    void toolReportsRecordsAndPings()
    {
        // Pings are the writes of 01 01, the failed one with result -1 included, at 1000100,
        // 3500100 and 9000100 usec. That gives gaps of 2500 and 5500 ms, so median 4000 and
        // largest 5500. The write of 01 02 is not a ping.
        writeRecordLog("1000000 t open 0\n"
                       "1000100 t write 2 01 01\n"
                       "3500100 t write 2 01 01\n"
                       "3600000 t write 2 01 02\n"
                       "9000100 t write -1 01 01\n"
                       "9000200 t close 0\n");
        QString out;
        QCOMPARE(tool({"pings"}, &out), 0);
        QCOMPARE(out, QStringLiteral("pings 3 median 4000.0 ms largest 5500.0 ms\n"));
        // The records command prints the matching lines in the log's own format, the failed write
        // included.
        QCOMPARE(tool({"records", "--op", "write", "--device", "t"}, &out), 0);
        QCOMPARE(out.split('\n', Qt::SkipEmptyParts),
                 (QStringList{"1000100 t write 2 01 01", "3500100 t write 2 01 01",
                              "3600000 t write 2 01 02", "9000100 t write -1 01 01"}));
        // clear empties the log, after which the statistics fall back to zeros.
        QCOMPARE(tool({"clear"}), 0);
        QCOMPARE(tool({"pings"}, &out), 0);
        QCOMPARE(out, QStringLiteral("pings 0 median 0.0 ms largest 0.0 ms\n"));
    }

    void toolUnplugsAndTogglesInit()
    {
        // unplug takes several ids at once, or --all.
        QCOMPARE(tool({"plug", "a"}), 0);
        QCOMPARE(tool({"plug", "b"}), 0);
        QCOMPARE(tool({"plug", "c"}), 0);
        QCOMPARE(tool({"unplug", "a", "b"}), 0);
        QCOMPARE(sim.devices().size(), 1);
        QCOMPARE(tool({"unplug", "--all"}), 0);
        QVERIFY(sim.devices().isEmpty());
        QCOMPARE(tool({"init-fails", "on"}), 0);
        QVERIFY(sim.initFails());
        QString out;
        // With no boards plugged, the listing holds only the init-fails line.
        QCOMPARE(tool({"list"}, &out), 0);
        QCOMPARE(out, QStringLiteral("init-fails: on\n"));
        QCOMPARE(tool({"init-fails", "off"}), 0);
        QVERIFY(!sim.initFails());
    }

    // Started directly rather than through tool(), which always passes --dir. With neither --dir
    // nor VARNAK_SIM_DIR, the tool exits with 2 and names the variable on standard error.
    void toolNeedsADirectory()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VARNAK_SIM_DIR"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VARNAK_HIDSIM_TOOL), {QStringLiteral("list")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("VARNAK_SIM_DIR"));
    }
};

VARNAK_TEST_MAIN(TestSimControl)
#include "tst_simcontrol.moc"
