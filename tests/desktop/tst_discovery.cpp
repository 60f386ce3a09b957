// Finding genuine boards: the device list, its journal lines and the rescan.
#include "monitorfixture.h"
#include "testmain.h"

#include <QLoggingCategory>

using hidsim::Device;

// Each slot builds its own window against the simulated HID bus held in fx. The window reads the
// bus through scans, a search timer and a polling timer, and the test checks what reaches the
// list, the journal and the controls.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // The debug lines checked here are off by default.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("varnak.*.debug=true")); }

    // Runs before every test function and before every data row. Each row therefore starts with
    // the fixture reset, and no device plugged by an earlier row is still on the bus.
    void init() { fx.reset(); }

    // Only the two descriptor strings differ between rows. The rows show that matching is exact
    // and case-sensitive on both strings: only the "genuine" row, with both strings character for
    // character, is listed.
    void genuineBoardsOnly_data()
    {
        QTest::addColumn<QVariant>("manufacturer"); // null QVariant = missing string
        QTest::addColumn<QVariant>("product");
        // listed says whether all three of these appear: a list entry, the journal line, and
        // enabled controls.
        QTest::addColumn<bool>("listed");

        const QVariant tolsen(QStringLiteral("Tolsen"));
        const QVariant wdg(QStringLiteral("WDG HID Interface"));
        QTest::newRow("genuine") << tolsen << wdg << true;
        QTest::newRow("manufacturer lower case")
            << QVariant(QStringLiteral("tolsen")) << wdg << false;
        QTest::newRow("manufacturer upper case")
            << QVariant(QStringLiteral("TOLSEN")) << wdg << false;
        QTest::newRow("trailing blank") << QVariant(QStringLiteral("Tolsen ")) << wdg << false;
        QTest::newRow("product case")
            << tolsen << QVariant(QStringLiteral("WDG HID interface")) << false;
        QTest::newRow("other product") << tolsen << QVariant(QStringLiteral("WDG DFU")) << false;
        // A null QVariant becomes std::nullopt below, meaning the device reports no string at all.
        // The "empty strings" row instead gives strings that are present but empty. Both are
        // refused.
        QTest::newRow("no manufacturer") << QVariant() << wdg << false;
        QTest::newRow("no product") << tolsen << QVariant() << false;
        QTest::newRow("empty strings") << QVariant(QString()) << QVariant(QString()) << false;
        QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Tölsen \u2603")) << wdg << false;
        // A 5000-character manufacturer string is refused like any other mismatch.
        QTest::newRow("very long") << QVariant(QString(5000, QLatin1Char('T'))) << wdg << false;
    }

    void genuineBoardsOnly()
    {
        QFETCH(QVariant, manufacturer);
        QFETCH(QVariant, product);
        QFETCH(bool, listed);

        // The row's values replace the factory's manufacturer and product. Only these two fields
        // vary between rows; serial SN100 stays the same.
        Device board = Device::torva(QStringLiteral("b1"), QStringLiteral("SN100"));
        // The QVariant from the row is mapped onto the device's std::optional field. A null
        // QVariant gives an absent descriptor and any other value gives its string.
        board.manufacturer =
            manufacturer.isNull() ? std::nullopt : std::optional<QString>(manufacturer.toString());
        board.product =
            product.isNull() ? std::nullopt : std::optional<QString>(product.toString());
        fx.sim.plug(board);

        Varnak w;
        // scan() returns false only when the scan itself cannot run, as in scanWhenHidFails. It
        // must still succeed when no device qualifies.
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::list(w)->count(), listed ? 1 : 0);
        // The list count, the journal line and the enabled state must agree. A board is either
        // fully accepted or leaves no trace in any of the three.
        QCOMPARE(fx.journalLines().contains(QStringLiteral("Detected watchdog SN100")), listed);
        QCOMPARE(MonitorFixture::controls(w)->isEnabled(), listed);
    }

    // The list is deduplicated by serial. Two interfaces of one board give a single entry, yet
    // each interface is logged and journalled on its own.
    void oneEntryPerSerial()
    {
        // One board on two HID interfaces, and a second board.
        Device a0 = Device::torva(QStringLiteral("a0"), QStringLiteral("SN-A"));
        // Same serial as a0 but a different path and interface number: one physical board seen
        // twice.
        Device a1 = Device::torva(QStringLiteral("a1"), QStringLiteral("SN-A"));
        a1.interfaceNumber = 1;
        fx.sim.plug(a0);
        fx.sim.plug(a1);
        // A second board with a different serial and a different factory. It must appear as the
        // second entry, after SN-A.
        fx.sim.plug(Device::selk(QStringLiteral("b"), QStringLiteral("SN-B")));

        Varnak w;
        // Each ignoreMessage call absorbs one occurrence, and one that never arrives fails the
        // test. Registering it twice therefore requires exactly the two interface lines for SN-A.
        QTest::ignoreMessage(QtDebugMsg, "Found true watchdog: SN SN-A");
        QTest::ignoreMessage(QtDebugMsg, "Found true watchdog: SN SN-A");
        // The summary line names each serial once, in list order, even though SN-A was seen twice.
        QTest::ignoreMessage(QtDebugMsg, "Connected watchdogs: (SN-A, SN-B)");
        QVERIFY(MonitorFixture::scan(w));
        QComboBox *list = MonitorFixture::list(w);
        QCOMPARE(items(w), QStringList({QStringLiteral("SN-A"), QStringLiteral("SN-B")}));
        // The journal counts interfaces, not list entries: SN-A is journalled twice and SN-B once.
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-A")), 2);
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-B")), 1);
        // The first entry is identified at once.
        QCOMPARE(list->currentIndex(), 0);
        // The scan itself selects index 0, identifies that board and starts polling. No user
        // action is needed.
        QVERIFY(w.monitor()->isPolling());

        // Every scan logs every genuine board again and re-selects index 0.
        list->setCurrentIndex(1);
        // A second scan overrides the user's pick of index 1 and journals every board again. This
        // raises the SN-B count from 1 to 2.
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-B")), 2);
    }

    // The first entry is the board that gets pinged: it must not depend on
    // the enumeration order, nor be a board that cannot be opened by serial.
    void stableOrderBySerial()
    {
        // Paths a, b and c are plugged holding serials C, A and B. Enumeration order and serial
        // order therefore differ, and the expected first entry, SN-A, sits on path "b".
        fx.sim.plug(Device::torva(QStringLiteral("a"), QStringLiteral("SN-C")));
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-A")));
        fx.sim.plug(Device::torva(QStringLiteral("c"), QStringLiteral("SN-B")));
        Varnak w;
        QTest::ignoreMessage(QtDebugMsg, "Connected watchdogs: (SN-A, SN-B, SN-C)");
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(items(w), QStringList({"SN-A", "SN-B", "SN-C"}));
        QVERIFY(w.monitor()->isPolling());
        // Drops the writes made during identification, so that only the ping's own write is left
        // to check.
        fx.sim.clearRecords();
        // The ping makes exactly one write. It reaches path "b", the SN-A board that sorts first
        // by serial, and not path "a", which was enumerated first.
        QCOMPARE(MonitorFixture::ping(w), 1);
        QCOMPARE(fx.writes(), QStringList{"01 01"});
        QCOMPARE(fx.writes(QStringLiteral("b")), QStringList{"01 01"});
    }

    // A board without a serial cannot be opened by serial. It is warned about and left out of both
    // the list and the journal, and the next board is selected instead.
    void boardWithoutSerialLeftOut()
    {
        // Enumerated first: it would have been the selected board.
        fx.sim.plug(Device::torva(QStringLiteral("a-anon"), std::nullopt));
        // The only board that qualifies. Its entry must be the selected one, and it must be
        // polled.
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-B")));
        Varnak w;
        QTest::ignoreMessage(QtWarningMsg, "Watchdog without a serial number - ignore");
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(items(w), QStringList{"SN-B"});
        QCOMPARE(fx.journalLines().filter(QStringLiteral("Detected")),
                 QStringList{"Detected watchdog SN-B"});
        QVERIFY(w.monitor()->isPolling());

        // With only the board that has no serial left, the scan lists nothing and disables the
        // controls. The warning repeats on every scan, so it is expected again.
        fx.sim.unplug(QStringLiteral("b"));
        QTest::ignoreMessage(QtWarningMsg, "Watchdog without a serial number - ignore");
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::list(w)->count(), 0);
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
    }

    // Serials are shown and used as plain text: markup, Cyrillic characters and 4096 digits must
    // all come through unchanged.
    void unusualSerialsAreText_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("markup") << QStringLiteral("<b>SN</b><img src=x>");
        QTest::newRow("non-ASCII") << QStringLiteral("Серийный-№7");
        QTest::newRow("very long") << QString(4096, QLatin1Char('9'));
    }

    void unusualSerialsAreText()
    {
        QFETCH(QString, serial);
        fx.sim.plug(Device::torva(QStringLiteral("odd"), serial));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Compared verbatim: the markup is not interpreted and the long serial is not cut short.
        QCOMPARE(MonitorFixture::list(w)->itemText(0), serial);
        // The picture depends on the board's factory model, not on anything in the serial.
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_torva.png"));
        // command() addresses the board by the same string. The odd serial must therefore also
        // work as the key for reaching the device, and it returns 1 as ordinary serials do in the
        // other tests.
        QCOMPARE(MonitorFixture::command(w, serial, 0x01), 1);
    }

    // Checks the defaults a freshly built window starts with, before any scan.
    void timers()
    {
        Varnak w;
        BoardMonitor &m = *w.monitor();
        // Interval in milliseconds between searches while no board is being polled.
        QCOMPARE(m.rescanInterval(), 10000);
        // A missed ping resets the computer: the polling timer may not drift
        // by the 5 % a coarse timer allows.
        QCOMPARE(m.pollInterval(), 2500);
        // A static setting: the timer type is fixed for every monitor, not chosen per instance.
        QCOMPARE(BoardMonitor::pollTimerType(), Qt::PreciseTimer);
        // Nothing runs until start-up asks for the first search.
        QVERIFY(!m.isSearching());
        QVERIFY(!m.isPolling());
        // With no board plugged, this start-up scan leaves the search running and nothing polling.
        QVERIFY(MonitorFixture::scan(w, true));
        QVERIFY(m.isSearching());
        QVERIFY(!m.isPolling());
    }

    // An empty bus must not end the search. The short kFast interval lets the QTRY waits below see
    // many ticks well inside their 10 s limits.
    void noBoardKeepsRescanning()
    {
        Varnak w;
        // Set before the first scan, so the search that scan leaves running ticks every 50 ms.
        w.monitor()->setRescanInterval(kFast);
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::list(w)->count(), 0);
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        QVERIFY(w.monitor()->isSearching());
        QVERIFY(!w.monitor()->isPolling());

        // The timer's own tick finds a board plugged in later, identifies it
        // and stops searching.
        fx.sim.plug(Device::torva(QStringLiteral("late"), QStringLiteral("SN-LATE")));
        // No scan() call follows the plug. Only the search timer can make the count reach 1.
        QTRY_COMPARE_WITH_TIMEOUT(MonitorFixture::list(w)->count(), 1, 10000);
        // Listed first, then identified.
        QTRY_VERIFY_WITH_TIMEOUT(MonitorFixture::controls(w)->isEnabled(), 10000);
        QVERIFY(w.monitor()->isPolling());
        // Searching may still be on for a moment after polling starts, hence a QTRY rather than a
        // plain check.
        QTRY_VERIFY_WITH_TIMEOUT(!w.monitor()->isSearching(), 10000);
    }

    // A board that failed once (busy node, slow enumeration) is identified
    // and pinged as soon as it answers, without a restart or a click on Scan.
    void failedBoardRecovers_data()
    {
        // Three ways the first identification can fail. In each, the search timer alone must retry
        // until the board answers.
        QTest::addColumn<QString>("fault");
        QTest::newRow("open fails") << "open";
        QTest::newRow("no VER report") << "ver";
        QTest::newRow("unknown model") << "model";
    }

    void failedBoardRecovers()
    {
        QFETCH(QString, fault);
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("SN-SLOW"));
        // A copy with one failure injected. board itself stays intact and is plugged later under
        // the same path.
        Device broken = board;
        if (fault == QLatin1String("open"))
            broken.faults.openFails = true;
        else if (fault == QLatin1String("ver"))
            broken.faults.featureResult[0x02] = -1;
        else
            broken.setVer("1.2X 0123456789A");
        fx.sim.plug(broken);

        Varnak w;
        w.monitor()->setRescanInterval(kFast);
        QVERIFY(MonitorFixture::scan(w));
        QVERIFY(!w.monitor()->isPolling());
        QVERIFY(w.monitor()->isSearching());
        // Three or more enumerations show that the timer keeps retrying after the failed
        // identification.
        QTRY_VERIFY_WITH_TIMEOUT(fx.count(QStringLiteral("enumerate")) >= 3, 10000);
        // Searching again journals a board once, not on every tick.
        QCOMPARE(fx.journalLines().count(QStringLiteral("Detected watchdog SN-SLOW")), 1);

        // Same path and serial as the broken copy. Recovery must come from the running timer,
        // since no scan follows.
        fx.sim.plug(board);
        // Earlier records are cleared, so the write checked at the end can only come from the
        // recovered board.
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor()->isPolling(), 10000);
        // The model reads Torva only after the intact copy has been identified.
        QCOMPARE(w.monitor()->model(), QStringLiteral("Torva"));
        QVERIFY(MonitorFixture::controls(w)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.monitor()->isSearching(), 10000);
        QCOMPARE(MonitorFixture::ping(w), 1);
        QVERIFY(fx.writes().contains(QStringLiteral("01 01")));
    }

    // Unplugged: pings fail, the search finds nothing and polling stops;
    // plugged again: found, identified and pinged.
    void boardComesBack()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-BACK")));
        Varnak w;
        w.monitor()->setRescanInterval(kFast);
        // The board is found at start-up, so polling runs and searching is off.
        QVERIFY(MonitorFixture::scan(w, true));
        QVERIFY(w.monitor()->isPolling());
        QVERIFY(!w.monitor()->isSearching());

        // Unplugging alone tells the monitor nothing. The next command to that serial is what
        // fails.
        fx.sim.unplug(QStringLiteral("b"));
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN-BACK");
        // The command returns 0 because the device cannot be opened, and that failure switches the
        // monitor back to searching.
        QCOMPARE(MonitorFixture::command(w, QStringLiteral("SN-BACK"), 0x01), 0);
        QVERIFY(w.monitor()->isSearching());
        // A search tick drops the missing board from the list. Polling is off once it is gone.
        QTRY_COMPARE_WITH_TIMEOUT(MonitorFixture::list(w)->count(), 0, 10000);
        QVERIFY(!w.monitor()->isPolling());

        // The board comes back under a new path, "b2", with the same serial. The writes to b2 show
        // that the monitor reopens by serial, not by the old path.
        fx.sim.plug(Device::torva(QStringLiteral("b2"), QStringLiteral("SN-BACK")));
        fx.sim.clearRecords();
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor()->isPolling(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.writes(QStringLiteral("b2")).contains(QStringLiteral("01 01")),
                                 10000);
        QVERIFY(!w.monitor()->isSearching());
    }

    // The search keeps the board the user picked while it is listed.
    void searchKeepsSelection()
    {
        fx.sim.plug(Device::torva(QStringLiteral("a"), QStringLiteral("SN-A")));
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-B")));
        Varnak w;
        w.monitor()->setRescanInterval(kFast);
        QVERIFY(MonitorFixture::scan(w));
        QComboBox *list = MonitorFixture::list(w);
        // Baseline taken before the selection changes. A later rise in the count proves that SN-B
        // was pinged after it was picked.
        const quint64 pings = w.monitor()->watchdogCounters().pings;
        // The change of selection is handled through the event loop, so selectedSerial and polling
        // are awaited with QTRY.
        list->setCurrentIndex(1);
        QTRY_COMPARE(w.monitor()->selectedSerial(), QStringLiteral("SN-B"));
        QTRY_VERIFY(w.monitor()->isPolling());
        // The identification's own ping of SN-B has come back.
        QTRY_VERIFY(w.monitor()->watchdogCounters().pings > pings);

        Device b = Device::torva(QStringLiteral("b"), QStringLiteral("SN-B"));
        b.faults.openFails = true;
        // Replaces the healthy SN-B with a copy that cannot be opened. The failing command below
        // stops polling.
        fx.sim.plug(b);
        QTest::ignoreMessage(QtWarningMsg, "Cannot open hid SN-B");
        QCOMPARE(MonitorFixture::command(w, QStringLiteral("SN-B"), 0x01), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.monitor()->isPolling(), 10000);
        // While polling is stopped and the search runs, SN-B stays selected. It does not fall back
        // to index 0 as after an explicit scan in oneEntryPerSerial.
        QCOMPARE(list->currentText(), QStringLiteral("SN-B"));
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-B")));
        // Once the healthy copy is back on path "b", the search resumes polling on the same
        // selection.
        QTRY_VERIFY_WITH_TIMEOUT(w.monitor()->isPolling(), 10000);
        QCOMPARE(list->currentText(), QStringLiteral("SN-B"));
    }

    // "Scan" that finds nothing leaves no stale picture and nothing polling:
    // the unplugged board and the line that says so.
    void scanFindingNothing()
    {
        // The board carries a status report, so the status label has text that the later empty
        // scan must replace.
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN1"))
                        .setStatus(hidsim::statusReport(1, 0)));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // A successful command fills the status label; the next line confirms it is not empty.
        QCOMPARE(MonitorFixture::command(w, QStringLiteral("SN1"), 0x01), 1);
        QVERIFY(!MonitorFixture::status(w)->text().isEmpty());
        // The explicit scan below finds an empty bus. The search is then left running, as after a
        // start-up scan with no board.
        fx.sim.unplugAll();
        QVERIFY(MonitorFixture::scan(w));
        QCOMPARE(MonitorFixture::list(w)->count(), 0);
        QVERIFY(!w.monitor()->isPolling());
        QVERIFY(w.monitor()->isSearching());
        QVERIFY(!MonitorFixture::controls(w)->isEnabled());
        // The error background replaces the model picture, and the info label is emptied.
        QCOMPARE(MonitorFixture::pictureOf(w), QStringLiteral(":/images/watchdog_error_bg.png"));
        QCOMPARE(MonitorFixture::info(w)->text(), QString());
        // startsWith is used because the rest of the text goes on after "since". The full text is
        // printed if the check fails.
        QVERIFY2(MonitorFixture::status(w)->text().startsWith(
                     QLatin1String("No watchdog found\nNot answering since ")),
                 qPrintable(MonitorFixture::status(w)->text()));
    }

    void scanWhenHidFails()
    {
        fx.sim.plug(Device::torva(QStringLiteral("b1"), QStringLiteral("SN1")));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Only the following scan meets the failure. The list filled by the earlier scan must
        // survive it.
        fx.sim.setInitFails(true);
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        // A failed HID init makes scan() return false instead of clearing the list.
        QVERIFY(!MonitorFixture::scan(w));
        // The list is left as it was.
        QCOMPARE(MonitorFixture::list(w)->count(), 1);
    }

private:
    static constexpr int kFast = 50; // search interval in these tests (10000 in the program)

    // Reads every entry of the list in display order, to compare with the expected serials.
    static QStringList items(Varnak &w)
    {
        QStringList out;
        for (int i = 0; i < MonitorFixture::list(w)->count(); ++i)
            out << MonitorFixture::list(w)->itemText(i);
        return out;
    }

    // A single fixture for the whole test object, reset by init() before each test and data row.
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
