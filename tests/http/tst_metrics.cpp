// The Prometheus exposition of GET /metrics: the samples each board state
// gives, label escaping, the shape of the format (checked by promtool where
// it is installed), and the answer over a real loopback connection.
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/metrics.h"
#include "http/qmuhttpserver.h"
#include "http/statuspage.h"
#include "peer.h"
#include "testmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

// Lets a Metrics::State be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Metrics::State)

namespace
{

// A status report decoded as the window does.
wdg::ChannelStatus status(std::initializer_list<int> bytes)
{
    // A zero-filled 17-byte report; the given bytes fill it from the start, and the rest stay
    // zero.
    unsigned char report[17] = {};
    int i = 0;
    for (int b : bytes)
        report[i++] = quint8(b);
    return wdg::ChannelStatus::fromReport(report);
}

// The baseline board: listed, identified, answering and in no trouble. Its figures turn into easy
// seconds: 1250 ms gives 1.25, 3723500 ms gives 3723.5 and 90061000 ms gives 90061. Rows copy it
// and change one aspect.
Metrics::State torva()
{
    Metrics::State s;
    s.board.serial = QStringLiteral("3A0012345678");
    s.board.model = QStringLiteral("Torva");
    s.board.version = QStringLiteral("1.2U 0123456789A");
    s.board.channels = status({0x04, 0, 1, 0});
    s.board.lastReply = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC);
    s.board.reported = true;
    s.board.searched = true;
    s.board.identified = true; // and in no trouble: answering
    s.counters.identified = true;
    s.counters.reportAgeMs = 1250;
    s.appUptimeMs = 3723500;
    s.systemUptimeMs = 90061000;
    return s;
}

// Keeps only sample lines. HELP and TYPE comments go, and so does the empty piece that the final
// line feed leaves after the split.
QStringList samples(const QByteArray &text)
{
    QStringList out;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            out << QString::fromUtf8(line);
    }
    return out;
}

// Serves a fixed state to the router. Every action call bumps actions, so a count of 0 shows that
// a request changed nothing on the board.
class FakeHost : public StatusHost
{
public:
    WatchdogSnapshot watchdogSnapshot() const override { return state.board; }
    WatchdogCounters watchdogCounters() const override { return state.counters; }
    void statusPing() override { ++actions; }
    void statusReset(const resets::Requester &) override { ++actions; }
    void statusHardReset(const resets::Requester &) override { ++actions; }
    resets::History resetHistory() const override { return state.resets; }

    Metrics::State state;
    int actions = 0;
};

} // namespace

class TestMetrics : public QObject
{
    Q_OBJECT

private slots:
    void samplesByState_data();
    void samplesByState();
    // The same rows as samplesByState, so every state is also checked for format and by promtool.
    void everyFamilyOnceWithHelpAndType_data() { samplesByState_data(); }
    void everyFamilyOnceWithHelpAndType();
    void promtoolAccepts_data() { samplesByState_data(); }
    void promtoolAccepts();
    void familiesByBoardState_data();
    void familiesByBoardState();
    void labelEscaping_data();
    void labelEscaping();
    void answerOverHttp();
    void otherRequestsUnchanged_data();
    void otherRequestsUnchanged();
};

// Each row: a state, the samples it must give (whole lines) and metric
// names that must have no sample.
void TestMetrics::samplesByState_data()
{
    QTest::addColumn<Metrics::State>("state");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // The version label comes from the build's VARNAK_VERSION, so the expected line follows the
    // build.
    const QString build = QStringLiteral("varnak_build_info{version=\"%1\"} 1").arg(VARNAK_VERSION);
    // A default state with no board; only the app uptime is set, 5000 ms, which gives 5 s.
    Metrics::State none;
    none.appUptimeMs = 5000;
    QTest::newRow("no board listed")
        << none
        << QStringList{build,
                       "varnak_board_answering 0",
                       "varnak_failed_pings_in_row 0",
                       "varnak_status_report_age_seconds 0",
                       "varnak_pings_total 0",
                       "varnak_ping_failures_total 0",
                       "varnak_reset_commands_total{kind=\"reset\"} 0",
                       "varnak_reset_commands_total{kind=\"hard_reset\"} 0",
                       "varnak_reset_commands_total{kind=\"shut_down\"} 0",
                       "varnak_resets_total{cause=\"health\"} 0",
                       "varnak_resets_total{cause=\"web\"} 0",
                       "varnak_last_reset_timestamp_seconds 0",
                       "varnak_app_uptime_seconds 5"}
        << QStringList{"varnak_board_info",
                       "varnak_channel_state",
                       "varnak_temperature_celsius",
                       "varnak_system_uptime_seconds",
                       "varnak_last_report_timestamp_seconds",
                       "varnak_health_check_ok"};

    // The core keeps the last board's model, version and channels after the
    // board is gone: none of it is a sample then. The time of its last
    // report stays, as the status API's last_report does.
    Metrics::State gone = torva();
    // An empty serial is what makes the board count as gone here. Even with failedInRow at 3, the
    // expected failed_pings_in_row sample is 0.
    gone.board.serial.clear();
    gone.board.trouble = BoardTrouble::Vanished;
    gone.board.channels = status({0x04, 1, 0, 3, 23, 0x88, 0x13});
    gone.counters.failedInRow = 3;
    QTest::newRow("no board any more")
        << gone
        << QStringList{"varnak_board_answering 0", "varnak_failed_pings_in_row 0",
                       "varnak_last_report_timestamp_seconds 1797000000",
                       "varnak_status_report_age_seconds 1.25"}
        << QStringList{"varnak_board_info", "varnak_channel_state", "varnak_temperature_celsius"};

    // Listed and answering its version report, but not as a Torva or Selk:
    // never pinged, so never answering.
    Metrics::State listed = torva();
    // The expected info line has model="" and version="": an unidentified board keeps only its
    // serial in the labels.
    listed.board.model = QStringLiteral("???");
    listed.board.identified = false;
    listed.board.trouble = BoardTrouble::UnknownModel;
    listed.board.reported = false;
    listed.counters.identified = false;
    listed.board.channels = wdg::ChannelStatus();
    QTest::newRow("listed, not identified")
        << listed
        << QStringList{"varnak_board_info{serial=\"3A0012345678\",model=\"\",version=\"\"} 1",
                       "varnak_board_answering 0"}
        << QStringList{"varnak_channel_state", "varnak_temperature_celsius",
                       "varnak_last_report_timestamp_seconds"};

    // A failing board still gives its info and channel samples; only answering and the failure run
    // change.
    Metrics::State failing = torva();
    failing.board.trouble = BoardTrouble::FailedPings;
    failing.counters.failedInRow = 4;
    QTest::newRow("not answering")
        << failing
        << QStringList{"varnak_board_answering 0", "varnak_failed_pings_in_row 4",
                       "varnak_board_info{serial=\"3A0012345678\",model=\"Torva\",version=\"1.2U "
                       "0123456789A\"} 1",
                       "varnak_channel_state{channel=\"ch2\"} 1"}
        << QStringList();

    // ConfigError gives 0 just as Failed does. The check label keeps its space and slash as they
    // are.
    Metrics::State checked = torva();
    checked.health.enabled = true;
    checked.health.ok = false;
    checked.health.checks = {
        {QStringLiteral("load"), HealthCheckState::Passed, QString(), QString()},
        {QStringLiteral("command"), HealthCheckState::Failed, QString(), QString()},
        {QStringLiteral("heartbeat /run/app"), HealthCheckState::ConfigError, QString(),
         QString()}};
    QTest::newRow("health checks")
        << checked
        << QStringList{"varnak_health_check_ok{check=\"load\"} 1",
                       "varnak_health_check_ok{check=\"command\"} 0",
                       "varnak_health_check_ok{check=\"heartbeat /run/app\"} 0",
                       "varnak_health_ok 0"}
        << QStringList();

    // The unchanged baseline: both uptimes, the report time, the report age and two channels are
    // sampled. The third channel and the temperature are not.
    QTest::newRow("identified, third channel off")
        << torva()
        << QStringList{"varnak_board_info{serial=\"3A0012345678\",model=\"Torva\",version=\"1.2U "
                       "0123456789A\"} 1",
                       "varnak_board_answering 1",
                       "varnak_failed_pings_in_row 0",
                       "varnak_last_report_timestamp_seconds 1797000000",
                       "varnak_status_report_age_seconds 1.25",
                       "varnak_channel_state{channel=\"ch1\"} 0",
                       "varnak_channel_state{channel=\"ch2\"} 1",
                       "varnak_app_uptime_seconds 3723.5",
                       "varnak_system_uptime_seconds 90061"}
        << QStringList{"varnak_channel_state{channel=\"ch3\"}", "varnak_temperature_celsius"};

    Metrics::State temp = torva();
    temp.board.channels = status({0x04, 1, 0, 3, 23, 0x88, 0x13}); // 23 + 0.5
    // The expected lines, not the report bytes, are what this and the following channel rows fix.
    QTest::newRow("temperature") << temp
                                 << QStringList{"varnak_channel_state{channel=\"ch1\"} 1",
                                                "varnak_channel_state{channel=\"ch2\"} 0",
                                                "varnak_temperature_celsius 23.5"}
                                 << QStringList{"varnak_channel_state{channel=\"ch3\"}"};

    Metrics::State cold = torva();
    // The expected -4.5 shows the temperature byte is read as signed.
    cold.board.channels = status({0x04, 0, 0, 3, 0xFB, 0x88, 0x13}); // -5 + 0.5
    QTest::newRow("temperature below zero")
        << cold << QStringList{"varnak_temperature_celsius -4.5"} << QStringList();

    Metrics::State noTemp = torva();
    // This report gives neither a temperature nor a ch3 sample.
    noTemp.board.channels = status({0x04, 0, 0, 3, 0xFF});
    QTest::newRow("temperature not available")
        << noTemp << QStringList{"varnak_channel_state{channel=\"ch1\"} 0"}
        << QStringList{"varnak_temperature_celsius", "varnak_channel_state{channel=\"ch3\"}"};

    Metrics::State output = torva();
    // In the output row ch3 reads 1, in the input row it reads the 7 given.
    output.board.channels = status({0x04, 0, 0, 2, 1});
    QTest::newRow("output channel")
        << output << QStringList{"varnak_channel_state{channel=\"ch3\"} 1"}
        << QStringList{"varnak_temperature_celsius"};

    Metrics::State input = torva();
    input.board.channels = status({0x04, 0, 0, 1, 7});
    QTest::newRow("input channel")
        << input << QStringList{"varnak_channel_state{channel=\"ch3\"} 7"}
        << QStringList{"varnak_temperature_celsius"};

    Metrics::State ch1Only = torva();
    // Only ch1 is sampled, with the value 5.
    ch1Only.board.channels = status({0x04, 5, 0xFF});
    QTest::newRow("CH1 only") << ch1Only << QStringList{"varnak_channel_state{channel=\"ch1\"} 5"}
                              << QStringList{"varnak_channel_state{channel=\"ch2\"}",
                                             "varnak_channel_state{channel=\"ch3\"}",
                                             "varnak_temperature_celsius"};

    // Distinct figures, so that two swapped counters show.
    Metrics::State counted = torva();
    // 12000000000 does not fit in 32 bits; the expected line also demands plain integer digits
    // rather than exponent form.
    counted.counters.pings = 4000000000ull * 3;
    counted.counters.failedPings = 17;
    counted.counters.resets = 2;
    counted.counters.hardResets = 3;
    counted.counters.shutDowns = 5;
    // 31005 ms must come out as 31.005, with all three decimals kept.
    counted.counters.reportAgeMs = 31005;
    QTest::newRow("counters") << counted
                              << QStringList{"varnak_pings_total 12000000000",
                                             "varnak_ping_failures_total 17",
                                             "varnak_reset_commands_total{kind=\"reset\"} 2",
                                             "varnak_reset_commands_total{kind=\"hard_reset\"} 3",
                                             "varnak_reset_commands_total{kind=\"shut_down\"} 5",
                                             "varnak_status_report_age_seconds 31.005"}
                              << QStringList();

    // The resets the record found, by cause, and the time of the last.
    Metrics::State reset = torva();
    // Only health and web are set; the other causes must still appear with 0.
    reset.resets.resetsBySource[resets::Source::Health] = 2;
    reset.resets.resetsBySource[resets::Source::Web] = 1;
    resets::Entry last;
    last.action = resets::Action::Found;
    // 1765800000500 ms becomes the timestamp 1765800000.5 s.
    last.about = QDateTime::fromMSecsSinceEpoch(1765800000500, Qt::UTC);
    reset.resets.lastReset = last;
    QTest::newRow("resets found") << reset
                                  << QStringList{"varnak_resets_total{cause=\"health\"} 2",
                                                 "varnak_resets_total{cause=\"web\"} 1",
                                                 "varnak_resets_total{cause=\"window\"} 0",
                                                 "varnak_resets_total{cause=\"tray\"} 0",
                                                 "varnak_resets_total{cause=\"command_line\"} 0",
                                                 "varnak_last_reset_timestamp_seconds 1765800000.5"}
                                  << QStringList();
}

void TestMetrics::samplesByState()
{
    // Every present line must match a sample line exactly, labels and value included.
    QFETCH(Metrics::State, state);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QStringList lines = samples(Metrics::exposition(state));
    for (const QString &line : present)
        QVERIFY2(lines.contains(line), qPrintable(line + " not in:\n" + lines.join('\n')));
    // A bare name such as "varnak_channel_state" rejects every series of that family. A labelled
    // name such as "varnak_channel_state{channel=\"ch3\"}" rejects only the line that starts with
    // it followed by a space.
    for (const QString &name : absent) {
        // A name with labels stands for that one series, a bare name for all.
        for (const QString &line : lines)
            QVERIFY2(!line.startsWith(name + ' ') &&
                         (name.endsWith('}') || !line.startsWith(name + '{')),
                     qPrintable(line));
    }
}

// Text format 0.0.4: every sample belongs to a family announced just before
// by one HELP and one TYPE line; no family comes twice; counters end in
// _total; the text ends with a line feed.
void TestMetrics::everyFamilyOnceWithHelpAndType()
{
    QFETCH(Metrics::State, state);
    const QByteArray text = Metrics::exposition(state);
    // Without a final line feed the last sample would not be terminated.
    QVERIFY(text.endsWith('\n'));
    // The name follows the metric-name grammar, and the help text must be non-empty.
    const QRegularExpression help(QStringLiteral("^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \\S.*$"));
    const QRegularExpression type(
        QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter)$"));
    // The optional label set allows backslash escapes but no bare quote, backslash or line feed.
    // The value is a number, NaN or a signed Inf.
    const QRegularExpression sampleLine(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[a-z_]+=\"([^\"\\\\\\n]|\\\\.)*\"(,[a-z_]+="
                       "\"([^\"\\\\\\n]|\\\\.)*\")*\\})? "
                       "(-?[0-9.e+]+|NaN|[+-]Inf)$"));
    QStringList seen;
    QString current;
    QString currentType;
    QString pendingHelp;
    // Works as a small state machine: a HELP line sets pendingHelp, the TYPE line after it must
    // name the same family and opens it, and each sample must belong to the open family exactly.
    for (const QString &line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
        QRegularExpressionMatch m;
        if ((m = help.match(line)).hasMatch()) {
            // A repeated HELP for a family already opened fails here, which is how "no family
            // twice" is enforced.
            QVERIFY2(!seen.contains(m.captured(1)), qPrintable(line));
            pendingHelp = m.captured(1);
        } else if ((m = type.match(line)).hasMatch()) {
            QCOMPARE(m.captured(1), pendingHelp);
            current = pendingHelp;
            currentType = m.captured(2);
            seen << current;
            if (currentType == QLatin1String("counter"))
                QVERIFY2(current.endsWith(QLatin1String("_total")), qPrintable(current));
        } else {
            m = sampleLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // Comparing the whole name means counter samples must carry the _total suffix
            // themselves.
            QCOMPARE(m.captured(1), current);
        }
    }
    // Build, ten of the board, the two uptimes, five of the health checks,
    // two of the reset record: every family is announced, with samples or
    // without.
    QCOMPARE(seen.size(), 20);
}

// promtool's verdict on an exposition: empty when it parses the text and has
// no lint remarks, else what it said.
static QByteArray promtoolRemarks(const QByteArray &text)
{
    // Feeds the exposition on standard input and collects both output streams.
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("promtool")),
            {QStringLiteral("check"), QStringLiteral("metrics")});
    // Callers skip when promtool is not found; the message covers a start that fails anyway.
    if (!p.waitForStarted())
        return "promtool did not start";
    p.write(text);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return "promtool did not finish";
    const QByteArray said = (p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    // A failing exit with nothing said still yields a non-empty remark, so the caller's check
    // fails.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return said.isEmpty() ? QByteArray("promtool failed") : said;
    return said;
}

void TestMetrics::promtoolAccepts()
{
    // Skipped rather than failed, so machines without promtool still pass.
    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    QFETCH(Metrics::State, state);
    const QByteArray remarks = promtoolRemarks(Metrics::exposition(state));
    QVERIFY2(remarks.isEmpty(), remarks.constData());
}

// The families that have samples, by the board states an alert tells apart,
// as a whole list per state; each exposition also passes promtool.
void TestMetrics::familiesByBoardState_data()
{
    QTest::addColumn<Metrics::State>("state");
    QTest::addColumn<QStringList>("sampled");

    // Sampled in every state, the no-board one included.
    const QStringList always{"varnak_build_info",
                             "varnak_board_answering",
                             "varnak_failed_pings_in_row",
                             "varnak_status_report_age_seconds",
                             "varnak_pings_total",
                             "varnak_ping_failures_total",
                             "varnak_reset_commands_total",
                             "varnak_health_ok",
                             "varnak_health_failures_total",
                             "varnak_pings_held",
                             "varnak_health_would_hold",
                             "varnak_resets_total",
                             "varnak_last_reset_timestamp_seconds",
                             "varnak_app_uptime_seconds",
                             "varnak_system_uptime_seconds"};
    const QStringList board{"varnak_board_info", "varnak_last_report_timestamp_seconds",
                            "varnak_channel_state", "varnak_temperature_celsius"};

    Metrics::State none;
    none.appUptimeMs = 5000;
    // 9000 so that the system uptime has a sample. In samplesByState's no-board row it is left
    // unset and is listed as absent.
    none.systemUptimeMs = 9000;
    QTest::newRow("no board") << none << always;

    Metrics::State answering = torva();
    answering.board.channels = status({0x04, 1, 0, 3, 23, 0x88, 0x13});
    QTest::newRow("answering") << answering << always + board;

    Metrics::State silent = answering;
    silent.board.trouble = BoardTrouble::FailedPings;
    silent.counters.failedInRow = 3;
    QTest::newRow("not answering") << silent << always + board;

    Metrics::State held = answering;
    held.health.enabled = true;
    held.health.ok = false;
    held.health.pingsHeld = true;
    held.health.checks = {{QStringLiteral("load"), HealthCheckState::Failed, QString(), QString()}};
    // Health checks add their per-check family only when checks exist.
    QTest::newRow("pings held") << held << always + board + QStringList{"varnak_health_check_ok"};
}

void TestMetrics::familiesByBoardState()
{
    QFETCH(Metrics::State, state);
    QFETCH(QStringList, sampled);
    const QByteArray text = Metrics::exposition(state);
    QStringList seen;
    for (const QString &line : samples(text)) {
        // The family name is the text before the first brace or space.
        const QString name = line.section(QRegularExpression(QStringLiteral("[{ ]")), 0, 0);
        if (!seen.contains(name))
            seen << name;
    }
    // Sorting makes the comparison ignore order. sampled is a local copy made by QFETCH, so
    // sorting it changes no row.
    std::sort(seen.begin(), seen.end());
    std::sort(sampled.begin(), sampled.end());
    QCOMPARE(seen, sampled);

    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    const QByteArray remarks = promtoolRemarks(text);
    QVERIFY2(remarks.isEmpty(), remarks.constData());
}

void TestMetrics::labelEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("WDG-0001") << QByteArray("WDG-0001");
    // A quote and a backslash each get a backslash. In the backslash-before-quote row each is
    // escaped on its own, so \" becomes \\\".
    QTest::newRow("quote") << QStringLiteral("a\"b") << QByteArray("a\\\"b");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("backslash before quote") << QStringLiteral("\\\"") << QByteArray("\\\\\\\"");
    // Control characters (line feed included) become U+FFFD: no line of the
    // exposition can be ended or forged by a board string.
    QTest::newRow("line feed") << QStringLiteral("a\nb 1\nc")
                               << QByteArray("a\xef\xbf\xbd"
                                             "b 1\xef\xbf\xbd"
                                             "c");
    // The length argument keeps the embedded NUL, which a plain literal would end on.
    QTest::newRow("NUL and CR") << QString::fromLatin1("1.2U\0\r5", 7)
                                << QByteArray("1.2U\xef\xbf\xbd\xef\xbf\xbd"
                                              "5");
    // A bidirectional override or isolate would show the label reordered.
    QTest::newRow("bidi override and isolate") << QStringLiteral("SN-\u202e1000\u2066-NS")
                                               << QByteArray("SN-\xef\xbf\xbd"
                                                             "1000\xef\xbf\xbd-NS");
    QTest::newRow("non-ASCII as UTF-8")
        << QStringLiteral("T\u00f6rva") << QByteArray("T\xc3\xb6rva");
}

void TestMetrics::labelEscaping()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    // The serial is set last, and the model and version are fixed, so the board_info line shows
    // where this value lands.
    QCOMPARE(Metrics::labelValue(value), written);

    // In place, each of the three labels carries its own value.
    Metrics::State s = torva();
    s.board.serial = value;
    s.board.model = QStringLiteral("M");
    s.board.version = QStringLiteral("V");
    const QByteArray text = Metrics::exposition(s);
    // The line feeds around the expected text require it to be a whole line.
    QVERIFY2(text.contains("\nvarnak_board_info{serial=\"" + written +
                           "\",model=\"M\",version=\"V\"} 1\n"),
             text.constData());
}

void TestMetrics::answerOverHttp()
{
    QMUHttpServer server;
    FakeHost host;
    host.state = torva();
    host.state.counters.pings = 9;
    HttpRouter router(host);
    // The router answers whatever message the server emits; startOnFreePort avoids a fixed port.
    connect(&server, &QMUHttpServer::newMessage, &router, &HttpRouter::route);
    QVERIFY(varnak::test::startOnFreePort(server));

    // The client prefers OpenMetrics, yet the answer is still text format 0.0.4.
    const QByteArray answer = varnak::test::exchange(
        server.serverPort(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Accept: application/openmetrics-text;version=1.0.0,text/plain;"
                             "version=0.0.4;q=0.5,*/*;q=0.1\r\n\r\n");
    const int split = answer.indexOf("\r\n\r\n");
    QVERIFY2(split > 0, answer.constData());
    const QByteArray body = answer.mid(split + 4);
    // The whole header is compared, so Content-Length must equal the body's size.
    QCOMPARE(answer.left(split + 4),
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
             "Content-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n");
    QVERIFY(body.contains("\nvarnak_pings_total 9\n"));
    QVERIFY(body.contains("\nvarnak_channel_state{channel=\"ch2\"} 1\n"));
    // The uptimes are the process's own, not the state's figures.
    QVERIFY(!body.contains("varnak_app_uptime_seconds 3723.5"));
    // Reading metrics triggers no ping or reset on the host.
    QCOMPARE(host.actions, 0);
}

// Only GET of exactly "/metrics" answers; the rest of the routing is as before.
void TestMetrics::otherRequestsUnchanged_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // A 404 with no body or headers.
    const QByteArray k404 = "HTTP/1.1 404 Not Found\r\n\r\n";
    QTest::newRow("query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << k404;
    QTest::newRow("other case") << QByteArray("GET /Metrics HTTP/1.1\r\n\r\n") << k404;
    QTest::newRow("trailing slash") << QByteArray("GET /metrics/ HTTP/1.1\r\n\r\n") << k404;
    // The POST and HEAD rows expect an empty result from the exchange, and no warning is declared
    // for them.
    QTest::newRow("POST") << QByteArray(
                                 "POST /metrics HTTP/1.1\r\nContent-Length: 6\r\n\r\nreset=1")
                          << QByteArray();
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << QByteArray();
}

void TestMetrics::otherRequestsUnchanged()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QMUHttpServer server;
    FakeHost host;
    host.state = torva();
    HttpRouter router(host);
    connect(&server, &QMUHttpServer::newMessage, &router, &HttpRouter::route);
    QVERIFY(varnak::test::startOnFreePort(server));
    // Only the 404 rows log the unknown GET url warning.
    if (!answer.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Unknown 'GET' url")));
    // host.actions stays 0, so even the POST with a body triggers no action.
    QCOMPARE(varnak::test::exchange(server.serverPort(), request), answer);
    QCOMPARE(host.actions, 0);
}

VARNAK_TEST_MAIN(TestMetrics)
#include "tst_metrics.moc"
