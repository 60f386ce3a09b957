// The window behind its web server: form actions reach the right board
// command, and the page and JSON show the board's channels as reported.
#include "http/qmuhttpserver.h"
#include "monitorfixture.h"
#include "testmain.h"
#include "tests/support/peer.h"

#include <QJsonDocument>
#include <QPushButton>
#include <QTextStream>

using hidsim::Device;

class TestWeb : public QObject
{
    Q_OBJECT

private slots:
    // Every window built in these tests starts its web server on a port that was free at reset
    // time.
    void init()
    {
        fx.reset();
        QSettings settings;
        settings.setValue(QStringLiteral("HTTP/Run"), true);
        settings.setValue(QStringLiteral("HTTP/Port"), varnak::test::freePort());
    }

    void formActionsReachTheBoard_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QStringList>("journal");
        // Each row pairs a form body with the reports the board must receive and the journal lines
        // that must follow; a ping leaves no journal line.
        QTest::newRow("ping") << QByteArray("ping=1") << QStringList{"01 01"} << QStringList();
        QTest::newRow("reset") << QByteArray("reset=1") << QStringList{"01 02"}
                               << QStringList{"System reset", "Reset requested"};
        QTest::newRow("hreset") << QByteArray("hreset=1") << QStringList{"01 03"}
                                << QStringList{"System hard reset", "Hard reset requested"};
    }

    void formActionsReachTheBoard()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, writes);
        QFETCH(QStringList, journal);
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-WEB")));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Cleared after the scan, so only what the form request causes is compared.
        fx.sim.clearRecords();
        QFile::remove(fx.journalPath());
        QByteArray answer;
        // The command is queued to the board thread; the answer does not wait for it.
        QVERIFY(MonitorFixture::run(w, [&]() {
                    // Content-Length follows the body, for example 8 for "hreset=1".
                    answer = exchange(w, "POST / HTTP/1.1\r\nContent-Length: " +
                                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                }) >= 0);
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
        QCOMPARE(fx.writes(), writes);
        QCOMPARE(fx.journalLines(), journal);
    }

    void channelsAsReported_data()
    {
        QTest::addColumn<int>("ch1");
        QTest::addColumn<int>("ch2");
        QTest::addColumn<QString>("word1");
        QTest::addColumn<QString>("word2");
        QTest::newRow("CH1 set") << 1 << 0 << "open"
                                 << "closed";
        QTest::newRow("CH2 set") << 0 << 1 << "closed"
                                 << "open";
    }

    void channelsAsReported()
    {
        QFETCH(int, ch1);
        QFETCH(int, ch2);
        QFETCH(QString, word1);
        QFETCH(QString, word2);
        // -5 + 0.5 degrees.
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-WEB"))
                        .setStatus(hidsim::statusReport(quint8(ch1), quint8(ch2), 3, 0xFB, 5000)));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // The form ping makes the board send the status set above, which the page and the JSON
        // then show.
        QCOMPARE(MonitorFixture::run(w,
                                     [&]() {
                                         exchange(w, "POST / HTTP/1.1\r\nContent-Length: "
                                                     "6\r\n\r\nping=1");
                                     }),
                 1);
        // On the page, a channel byte of 1 reads "open" and 0 reads "closed".
        const QString page = QString::fromUtf8(exchange(w, "GET / HTTP/1.1\r\n\r\n"));
        QVERIFY2(page.contains("<tr><td>CH1:</td><td>" + word1 + "</td></tr>"), qPrintable(page));
        QVERIFY(page.contains("<tr><td>CH2:</td><td>" + word2 + "</td></tr>"));
        QVERIFY(page.contains(QStringLiteral("<tr><td>CH3:</td><td>-4.5&deg;C</td></tr>")));

        const QByteArray answer = exchange(w, "GET /data HTTP/1.1\r\n\r\n");
        // The body starts after the blank line that ends the headers, four bytes past the start of
        // "\r\n\r\n".
        const QJsonDocument doc =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4));
        // The JSON reads the byte in the opposite sense to the page's words.
        auto channel = [](int value) {
            return QStringLiteral("{\"state\":\"%1\",\"value\":%2}")
                .arg(value ? "closed" : "open")
                .arg(value);
        };
        // The time is the monitor's last reply, in the same format, so it matches the reply this
        // ping brought.
        const QByteArray expected =
            "{\"ch1\":" + channel(ch1).toUtf8() + ",\"ch2\":" + channel(ch2).toUtf8() +
            ",\"ch3\":{\"type\":\"temperature\",\"value\":-4.5},\"time\":\"" +
            w.monitor()->lastReply().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")).toUtf8() +
            "\"}";
        // Parsing and compacting store the object with its keys in sorted order, which is why the
        // expected text lists ch1, ch2, ch3, time, and state before value, whatever order the
        // server writes them in.
        QCOMPARE(doc.toJson(QJsonDocument::Compact), expected);
    }

    // A version string with NUL and CR bytes does not make the page binary.
    void controlBytesNotOnThePage()
    {
        // The explicit length of 16 keeps the NUL and the bytes after it in the version.
        fx.sim.plug(Device::torva(QStringLiteral("b"), QStringLiteral("SN-WEB"),
                                  QByteArray("1.2U\0\r\n3456789AB", 16)));
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        const QByteArray page = exchange(w, "GET / HTTP/1.1\r\n\r\n");
        QVERIFY(page.contains("USB Watchdog SN-WEB"));
        QVERIFY(!page.contains('\0'));
        // Each of the three control bytes becomes the same three-byte sequence, and the rest of
        // the version stays in place around them.
        QVERIFY(page.contains("<td>1.2U\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                              "3456789AB</td>"));
    }

    // GET /metrics counts what reached the board: pings and the ones that
    // brought no status back, and each kind of reset that was written.
    void metricsCountWhatHappened()
    {
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("SN-WEB"))
                           .setStatus(hidsim::temperatureStatus(1, 0, 21.5));
        fx.sim.plug(board);
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        // Only the identification and the requests below ping (the fixture
        // slows polling down).
        QCOMPARE(w.monitor()->pollInterval(), MonitorFixture::kQuietPoll);
        const QByteArray ping = "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=1";
        // Posts one form body through run and requires a non-negative result, as the form test
        // does.
        auto post = [&](const QByteArray &body) {
            QVERIFY(MonitorFixture::run(w, [&]() {
                        exchange(w, "POST / HTTP/1.1\r\nContent-Length: " +
                                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    }) >= 0);
        };
        // These requests bring the pings to four, counting the identification: two good ones here,
        // then one through the silent board, which is the single failure.
        post("ping=1");
        post("ping=1");
        Device silent = board;
        silent.faults.featureResult[4] = -1; // written, but no status report back
        fx.sim.plug(silent);
        post("ping=1");
        fx.sim.plug(board);
        post("reset=1");
        post("hreset=1");
        post("hreset=1");
        // The shutButton click is counted under kind shut_down.
        QCOMPARE(MonitorFixture::run(w,
                                     [&]() {
                                         QTest::mouseClick(w.findChild<QPushButton *>(
                                                               QStringLiteral("shutButton")),
                                                           Qt::LeftButton);
                                     }),
                 1);
        Device deaf = board;
        deaf.faults.writeResult = -1; // a reset that does not reach the board
        fx.sim.plug(deaf);
        // This reset is never written, so the reset count stays at the 1 from the first reset=1;
        // both hreset=1 posts make the hard_reset count 2.
        post("reset=1");
        fx.sim.plug(board);

        const QByteArray answer = exchange(w, "GET /metrics HTTP/1.1\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; "
                                   "charset=utf-8\r\n"),
                 answer.constData());
        for (const char *line :
             {"varnak_board_info{serial=\"SN-WEB\",model=\"Torva\",version=\"1.2U 0123456789A\"} 1",
              "varnak_pings_total 4", "varnak_ping_failures_total 1",
              "varnak_reset_commands_total{kind=\"reset\"} 1",
              "varnak_reset_commands_total{kind=\"hard_reset\"} 2",
              "varnak_reset_commands_total{kind=\"shut_down\"} 1",
              "varnak_channel_state{channel=\"ch1\"} 1", "varnak_channel_state{channel=\"ch2\"} 0",
              "varnak_temperature_celsius 21.5"})
            QVERIFY2(answer.contains(QByteArray("\n") + line + '\n'), line);
        // The last good report came with the second ping, moments ago.
        const int at = answer.indexOf("\nvarnak_status_report_age_seconds ") + 35;
        const double age = answer.mid(at, answer.indexOf('\n', at) - at).toDouble();
        QVERIFY2(age >= 0 && age < 60, answer.constData());
    }

    // The window's own rendering is the page the server answers, trouble
    // included: a board that stopped answering three pings ago.
    void renderedPageIsTheServedPage()
    {
        Device board = Device::torva(QStringLiteral("b"), QStringLiteral("SN-WEB"));
        board.faults.featureResult[4] = -1; // written, but no status report back
        fx.sim.plug(board);
        Varnak w;
        // With no status report coming back, the scan's ping and the two below make three failures
        // in a row.
        QVERIFY(MonitorFixture::scan(w)); // its first ping fails: one
        for (int i = 0; i < 2; ++i)
            QCOMPARE(MonitorFixture::ping(w), 0);
        QByteArray rendered;
        QTextStream out(&rendered);
        w.renderStatusPage(out);
        // QTextStream buffers its output, so it must be flushed before the byte array is searched.
        out.flush();
        QVERIFY2(rendered.contains("failed pings in a row: 3"), rendered.constData());
        const QByteArray served = exchange(w, "GET / HTTP/1.1\r\n\r\n");
        QVERIFY2(served.contains("failed pings in a row: 3"), served.constData());
    }

    // No board identified: the info metric says 0 and no channel is shown.
    void metricsWithoutBoard()
    {
        // The reset fixture has no board plugged in, so the scan identifies none.
        Varnak w;
        QVERIFY(MonitorFixture::scan(w));
        const QByteArray answer = exchange(w, "GET /metrics HTTP/1.1\r\n\r\n");
        QVERIFY2(answer.contains("\nvarnak_board_info{serial=\"\",model=\"\",version=\"\"} 0\n"),
                 answer.constData());
        QVERIFY(!answer.contains("\nvarnak_channel_state{"));
    }

private:
    // Returns the marker "<no server>" when the window has no running server, so callers fail on
    // their own checks and print the marker.
    QByteArray exchange(Varnak &w, const QByteArray &request)
    {
        auto *server = w.findChild<QMUHttpServer *>();
        if (!server || !server->isRunning())
            return "<no server>";
        return varnak::test::exchange(server->serverPort(), request);
    }

    // Shared by every test and reset in init() before each one.
    MonitorFixture fx;
};

VARNAK_TEST_MAIN(TestWeb)
#include "tst_web.moc"
