// GET /api/v1/status over a real loopback connection, with the monitor core
// driving the simulated board through its states: every answer is checked
// against docs/status-v1.schema.json (python3-jsonschema) and value by
// value; the page's warning and last-answer row and the metrics' board
// labels are checked in the same states.
#include "base/uptime.h"
#include "http/httpclient.h"
#include "http/httprouter.h"
#include "http/qmuhttpserver.h"
#include "http/statusapi.h"
#include "http/statuspage.h"
#include "monitor/boardmonitor.h"
#include "peer.h"
#include "resets/resetrecord.h"
#include "resources/varnakresources.h"
#include "sim/simcontrol.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <cstdlib>
#include <ctime>
#include <memory>

using hidsim::Device;
using varnak::test::MessageLog;

namespace
{

// Milliseconds each signal spy waits. A board command or a search that takes longer counts as not
// finished: ping() and commandOf() give -1, and scan() gives false.
constexpr int kWait = 10000;
// init() sets both the poll and the rescan interval to this value. As a result, every ping and
// search counted in the expected answers is one the test itself asked for.
constexpr int kQuiet = 3600000; // ms: no timer of the core fires during a test

// Serial of the simulated board in most tests. The answers' "serial" and the metrics' labels are
// compared against it.
const QString kSerial = QStringLiteral("SN-API-1");

// The answer's content, or an empty object (and a failure message) when the
// answer is not a 200 JSON answer of the right length.
QJsonObject body(const QByteArray &answer, QString *why)
{
    // With no blank line, end is -1. That case is rejected below; head and content are only built
    // from it first.
    const int end = answer.indexOf("\r\n\r\n");
    const QByteArray head = answer.left(end);
    const QByteArray content = answer.mid(end + 4);
    // The Content-Length expected here is taken from the bytes actually received after the blank
    // line. For example, 120 bytes of content need "Content-Length: 120". The exact comparison
    // also fails on any extra header line or any other status.
    const QByteArray expectedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json; "
                                    "charset=utf-8\r\nContent-Length: " +
                                    QByteArray::number(content.size());
    if (end < 0 || head != expectedHead) {
        *why = QStringLiteral("not a JSON answer: ") + QString::fromLatin1(answer.left(300));
        return {};
    }
    // A body that parses as an array, or does not parse at all, is not an object, and the caller
    // gets an empty object.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (!doc.isObject()) {
        *why = QStringLiteral("not a JSON object: ") + error.errorString();
        return {};
    }
    return doc.object();
}

// Validates documents against the schema with python3-jsonschema (Draft
// 2020-12): one entry per document, the validator's complaints about it
// (empty when it is valid). One process for all, as it takes most of a
// second to start.
QStringList schemaErrors(const QVector<QByteArray> &docs)
{
    // The script reads the schema path from its first argument and a JSON array of documents from
    // stdin. It writes one string per document, made of the joined errors with their paths. An
    // invalid schema makes check_schema raise, which gives a non-zero exit code.
    static const char script[] = R"(
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
result = []
for doc in json.load(sys.stdin):
    result.append("; ".join("at /%s: %s" % ("/".join(map(str, e.absolute_path)), e.message)
                            for e in validator.iter_errors(doc)))
json.dump(result, sys.stdout)
)";
    // All documents go over stdin as one array, so one interpreter run covers them. A document
    // that is not a JSON object is sent as an empty object.
    QJsonArray all;
    for (const QByteArray &doc : docs)
        all.append(QJsonDocument::fromJson(doc).object());
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script),
                                             QStringLiteral(VARNAK_STATUS_SCHEMA)});
    const QString failed = QStringLiteral("no validator: ");
    // Each failure of the validator comes back as a single message. Callers compare the count with
    // their own number of documents, so the failure shows either as a size mismatch or, with one
    // document, as a non-empty complaint.
    if (!python.waitForStarted())
        return {failed + QStringLiteral("python3 does not start (scripts/install-deps.sh --test)")};
    python.write(QJsonDocument(all).toJson());
    // Closing stdin lets json.load(sys.stdin) see the end of its input. Without it, the script
    // would wait until the 60 s limit below.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000))
        return {failed + QStringLiteral("it did not finish")};
    // Output that is not a JSON array gives an empty array. Its size then differs from the count
    // of documents, so the standard error text is returned instead.
    const QJsonArray result = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    if (python.exitCode() != 0 || result.size() != docs.size())
        return {failed + QString::fromUtf8(python.readAllStandardError())};
    QStringList errors;
    for (const QJsonValue &v : result)
        errors << v.toString();
    return errors;
}

// The keys whose values move with the clock; checked on their own.
const QStringList kClockKeys{"last_report", "last_report_age_seconds", "app_uptime_seconds",
                             "system_uptime_seconds"};

} // namespace

// One monitor, server and router are built per test in init() and destroyed in cleanup(). The
// simulator and the collected answers live for the whole run, so cleanupTestCase() can validate
// every answer once.
class TestStatusApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void boardStates_data();
    void boardStates();
    void throughUnplugAndReplug();
    void reportTimeHasItsOffset_data();
    void reportTimeHasItsOffset();
    void schemaCatchesSlips();
    void dataDocumentUnchanged();
    void sameRulesAsTheOtherAnswers_data();
    void sameRulesAsTheOtherAnswers();
    void requestIsLogged();
    void lastResetAndRecord();

private:
    // Starts the core on the plugged boards and waits for the search and the identification.
    void startMonitor();
    bool scan();
    int ping();
    // Runs one of the core's board commands with the window as its requester and gives its result
    // as ping() does.
    int commandOf(void (BoardMonitor::*request)(const resets::Requester &));
    QByteArray get(const QByteArray &target);
    // With no argument it fetches /api/v1/status. A given raw answer is checked and collected the
    // same way.
    QJsonObject api(const QByteArray &answer = QByteArray());
    void checkClockKeys(const QJsonObject &o);
    void checkPageAndMetrics(const QJsonObject &o);

    // Torn down last in cleanup(), because the router was built on a reference to it.
    std::unique_ptr<BoardMonitor> monitor;
    std::unique_ptr<QMUHttpServer> server;
    std::unique_ptr<HttpRouter> router;
    // The simulated boards. init() unplugs them all and clears their records, so no board from a
    // previous test stays plugged.
    hidsim::Controller sim{hidsim::Controller::defaultDir()};
    // Every API answer and the test that got it, for the schema at the end.
    QVector<QByteArray> answers;
    // Parallel to answers: the same index holds the label "function(tag)" of the test that got
    // that answer.
    QStringList answeredIn;
};

void TestStatusApi::initTestCase()
{
    // The stored settings are cleared once, before any test, so the core starts from its defaults
    // in every test.
    varnakInitResources();
    QSettings().clear();
}

void TestStatusApi::init()
{
    // Only lastResetAndRecord writes a reset record; every other test expects "last_reset" to be
    // null, so a file left by an earlier test must go.
    QFile::remove(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
    sim.unplugAll();
    sim.clearRecords();
    monitor = std::make_unique<BoardMonitor>(nullptr);
    monitor->setPollInterval(kQuiet);
    monitor->setRescanInterval(kQuiet);
    server = std::make_unique<QMUHttpServer>();
    router = std::make_unique<HttpRouter>(*monitor);
    // Each incoming message goes to the router, and finished commands go to it too.
    connect(server.get(), &QMUHttpServer::newMessage, router.get(), &HttpRouter::route);
    connect(monitor.get(), &BoardMonitor::commandFinished, router.get(),
            &HttpRouter::commandFinished);
    // A free port is used, and get() reads it back from the server.
    QVERIFY(varnak::test::startOnFreePort(*server));
}

void TestStatusApi::cleanup()
{
    // The server goes first so that no request reaches a router that is already gone.
    server.reset();
    router.reset();
    monitor.reset();
}

// Every answer of every test passes the schema.
void TestStatusApi::cleanupTestCase()
{
    // Without a single collected answer, the schema check below would pass with nothing checked.
    QVERIFY(!answers.isEmpty());
    const QStringList errors = schemaErrors(answers);
    // A failed validator returns one message, which makes this count differ from the number of
    // answers.
    QCOMPARE(errors.size(), answers.size());
    QStringList failures;
    // Each non-empty complaint is reported with the test that got the answer.
    for (int i = 0; i < errors.size(); ++i) {
        if (!errors.at(i).isEmpty())
            failures << answeredIn.at(i) + QStringLiteral(": ") + errors.at(i);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

bool TestStatusApi::scan()
{
    // The spies exist before the search starts, so a signal emitted quickly is not missed.
    QSignalSpy searched(monitor.get(), &BoardMonitor::searchFinished);
    QSignalSpy identified(monitor.get(), &BoardMonitor::identified);
    // Once the core has started, a rescan is asked for. Otherwise start() runs the first search,
    // and a false result from it fails the scan.
    if (monitor->isStarted())
        monitor->scan();
    else if (!monitor->start())
        return false;
    // The first argument of searchFinished tells whether the search succeeded. A failed search
    // also makes the scan false.
    if (!searched.wait(kWait) || !searched.last().at(0).toBool())
        return false;
    // The selected board's identification follows the search on the board
    // thread; a ping queued now runs after it.
    return monitor->boards().isEmpty() || !identified.isEmpty() || identified.wait(kWait);
}

// A ping of the polling cycle: 1 answered, 0 failed, -1 none finished.
int TestStatusApi::ping()
{
    // The spy is made before the ping, so an answer that comes at once is still caught. last()
    // takes the newest emission if several came.
    QSignalSpy spy(monitor.get(), &BoardMonitor::commandFinished);
    monitor->ping();
    if (!spy.wait(kWait))
        return -1;
    return spy.last().at(2).toInt();
}

// Used for reset, hardReset and shutDown. The requester is always the window, which is why the
// reset record in lastResetAndRecord shows the source "window".
int TestStatusApi::commandOf(void (BoardMonitor::*request)(const resets::Requester &))
{
    QSignalSpy spy(monitor.get(), &BoardMonitor::commandFinished);
    (monitor.get()->*request)(resets::Source::Window);
    if (!spy.wait(kWait))
        return -1;
    return spy.last().at(2).toInt();
}

QByteArray TestStatusApi::get(const QByteArray &target)
{
    // A bare request line with no headers. The raw bytes of the answer come back unchanged, so
    // callers can check the head as well.
    return varnak::test::exchange(server->serverPort(), "GET " + target + " HTTP/1.1\r\n\r\n");
}

QJsonObject TestStatusApi::api(const QByteArray &given)
{
    // An empty argument means fetch the status here. sameRulesAsTheOtherAnswers passes the answers
    // it got to its own requests.
    const QByteArray answer = given.isEmpty() ? get("/api/v1/status") : given;
    QString why;
    const QJsonObject o = body(answer, &why);
    // A rejected answer is only logged. The empty object returned makes the caller's own checks
    // fail, and the answer is not sent to the schema.
    if (!why.isEmpty())
        qWarning().noquote() << why;
    else {
        // Only the content after the blank line is kept for the schema.
        answers << answer.mid(answer.indexOf("\r\n\r\n") + 4);
        // For tests without data rows the tag is empty, giving for example
        // "throughUnplugAndReplug()".
        answeredIn << QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('(') +
                          QString::fromLatin1(QTest::currentDataTag()) + QLatin1Char(')');
    }
    return o;
}

// The clock values against the core's own clocks.
void TestStatusApi::checkClockKeys(const QJsonObject &o)
{
    // The answer's report time and age are compared with the core's own snapshot, not with the
    // test's clock.
    const WatchdogSnapshot s = monitor->watchdogSnapshot();
    if (s.reported) {
        // The local time of the report, and the moment it names is the report's.
        const QString text = o.value("last_report").toString();
        // The local time of the report, down to the seconds, must open the text. Only the offset
        // may follow it.
        QVERIFY2(text.startsWith(s.lastReply.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))),
                 qPrintable(text));
        // Whole seconds on both sides, as the answer carries no fraction of a second.
        QCOMPARE(QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch() / 1000,
                 s.lastReply.toMSecsSinceEpoch() / 1000);
        // The default of -1 makes a missing or non-numeric age fail the range check.
        const double age = o.value("last_report_age_seconds").toDouble(-1);
        QVERIFY2(age >= 0 && age < 10, qPrintable(QString::number(age)));
        // Seconds, not milliseconds.
        QVERIFY(age <= monitor->watchdogCounters().reportAgeMs / 1000.0 + 0.001);
    } else {
        QVERIFY(o.value("last_report").isNull());
        QVERIFY(o.value("last_report_age_seconds").isNull());
    }
    // Uptimes are read as whole numbers. isDouble then checks that the JSON value is a number and
    // not a string.
    const qint64 app = o.value("app_uptime_seconds").toVariant().toLongLong();
    QVERIFY(o.value("app_uptime_seconds").isDouble());
    // app_uptime() counts milliseconds. For example, 5400 ms is 5 s, and an answer of 4, 5 or 6
    // passes, allowing for the second that may pass between the two readings.
    QVERIFY2(qAbs(app - qint64(app_uptime() / 1000)) <= 1, qPrintable(QString::number(app)));
    const qint64 sys = o.value("system_uptime_seconds").toVariant().toLongLong();
    QVERIFY2(qAbs(sys - qint64(system_uptime() / 1000)) <= 1, qPrintable(QString::number(sys)));
    QVERIFY(sys > app); // the two uptimes are not swapped
}

// The page warns exactly while the API says the board does not answer, and
// the metrics' labels name the same board.
void TestStatusApi::checkPageAndMetrics(const QJsonObject &o)
{
    const QByteArray page = get("/");
    // Without a listed board, the page answers 503 with no body at all.
    if (o.value("serial").isNull()) {
        QCOMPARE(page, QByteArray("HTTP/1.1 503 Service Unavailable\r\n\r\n"));
    } else {
        QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n"), page.left(200).constData());
        // The warning text must be there exactly when the API says the board is not answering.
        const bool warns =
            page.contains("<div class=\"alert\" role=\"alert\">Watchdog not answering");
        QVERIFY2(warns == !o.value("answering").toBool(), page.constData());
        // The count of failed pings is only checked when it is above zero.
        if (warns && o.value("failed_pings_in_row").toInt() > 0) {
            QVERIFY(page.contains("(failed pings in a row: " +
                                  QByteArray::number(o.value("failed_pings_in_row").toInt()) +
                                  ")</div>"));
        }
        const QRegularExpression lastAnswer(
            QStringLiteral("<tr><td>Last answer:</td><td>([^<]*)</td></tr>"));
        const auto m = lastAnswer.match(QString::fromUtf8(page));
        QVERIFY(m.hasMatch());
        // A board that never answered shows "none yet" instead of a time.
        if (o.value("last_report").isNull()) {
            QCOMPARE(m.captured(1), QStringLiteral("none yet"));
        } else {
            // The page uses the dotted form of the /data document. The age that follows may be 0
            // to 9 s; for example, a reply 3 s old reads "(00:00:03 ago)".
            const QString time =
                monitor->lastReply().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"));
            QVERIFY2(m.captured(1).contains(
                         QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(time) +
                                            QStringLiteral(" \\(00:00:0\\d ago\\)$"))),
                     qPrintable(m.captured(1)));
        }
    }

    const QByteArray metrics = get("/metrics");
    // The selected board's info is always 1, with its model and version once
    // it is identified; no sample without a board. Whether it answers is a
    // metric of its own, as the API has it.
    const bool listed = !o.value("serial").isNull();
    const bool identified = o.value("identified").toBool();
    // Until the board is identified, the model and version labels are empty strings. For example,
    // a listed board that cannot be opened gives serial="SN-API-1",model="",version="".
    const QByteArray info =
        QStringLiteral("\nvarnak_board_info{serial=\"%1\",model=\"%2\",version=\"%3\"} 1\n")
            .arg(o.value("serial").toString(), identified ? o.value("model").toString() : QString(),
                 identified ? o.value("version").toString() : QString())
            .toUtf8();
    if (listed)
        QVERIFY2(metrics.contains(info), metrics.constData());
    else
        QVERIFY2(!metrics.contains("\nvarnak_board_info{"), metrics.constData());
    // The answering metric is 1 or 0 in every state, even without a board, while the info sample
    // is present only with one.
    const QByteArray answering = o.value("answering").toBool() ? "\nvarnak_board_answering 1\n"
                                                               : "\nvarnak_board_answering 0\n";
    QVERIFY2(metrics.contains(answering), metrics.constData());
    // The failed-pings count in the metrics must equal the API's, including 0.
    QVERIFY2(metrics.contains("\nvarnak_failed_pings_in_row " +
                              QByteArray::number(o.value("failed_pings_in_row").toInt()) + '\n'),
             metrics.constData());
}

void TestStatusApi::startMonitor()
{
    QVERIFY(scan());
}

// Each row: the board plugged (none when its status report is empty), the
// steps done, and the whole answer expected apart from the clock values.
void TestStatusApi::boardStates_data()
{
    // Each row gives the model name, which also picks the faults: "selk", "mute" and "closed" are
    // special, and every other model is a Torva. It also gives the status report, the steps, and
    // the JSON fragment the answer must equal.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("expected");

    // Used where the channel values do not matter: rows whose board never returns a report, or
    // that only run commands.
    const QByteArray quiet = hidsim::statusReport(0, 0);
    // The parts of an answer that most rows share.
    const QByteArray torva = R"("serial":"SN-API-1","model":"Torva","version":"1.2U 0123456789A",
                               "identified":true,)";
    const QByteArray counters = R"("resets":0,"hard_resets":0,"shut_downs":0)";

    // "pings":2 counts the ping made at identification plus the row's own "ping" step.
    QTest::newRow("answering, CH1 set, third channel off")
        << "torva" << hidsim::statusReport(1, 0, 0, 0) << QStringList{"ping"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"open","value":1},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":2,"failed_pings":0,)" +
               counters;
    QTest::newRow("CH2 set, a Selk")
        << "selk" << hidsim::statusReport(0, 3, 0, 0) << QStringList{"ping"}
        << R"("serial":"SN-API-1","model":"Selk","version":"1.2L 0123456789A","identified":true,
             "answering":true,"failed_pings_in_row":0,
             "ch1":{"state":"closed","value":0},"ch2":{"state":"open","value":3},
             "ch3":{"kind":"off","value":null},"temperature_celsius":null,
             "pings":2,"failed_pings":0,)" +
               counters;
    QTest::newRow("third channel an input")
        << "torva" << hidsim::statusReport(0, 0, 1, 1) << QStringList{"ping"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"input","value":1},"temperature_celsius":null,
                     "pings":2,"failed_pings":0,)" +
               counters;
    QTest::newRow("third channel an output") << "torva" << hidsim::statusReport(0, 0, 2, 0)
                                             << QStringList{"ping"}
                                             << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"output","value":0},"temperature_celsius":null,
                     "pings":2,"failed_pings":0,)" + counters;
    QTest::newRow("temperature") << "torva" << hidsim::temperatureStatus(1, 1, 23.5)
                                 << QStringList{"ping"}
                                 << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"open","value":1},"ch2":{"state":"open","value":1},
                     "ch3":{"kind":"temperature","value":23.5},"temperature_celsius":23.5,
                     "pings":2,"failed_pings":0,)" +
                                        counters;
    QTest::newRow("temperature below zero")
        << "torva" << hidsim::temperatureStatus(0, 1, -4.5) << QStringList{"ping"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"open","value":1},
                     "ch3":{"kind":"temperature","value":-4.5},"temperature_celsius":-4.5,
                     "pings":2,"failed_pings":0,)" +
               counters;
    QTest::newRow("temperature sensor without a value")
        << "torva" << hidsim::statusReport(0, 0, 3, 0xFF) << QStringList{"ping"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"temperature","value":null},"temperature_celsius":null,
                     "pings":2,"failed_pings":0,)" +
               counters;
    // The row expects ch2 and ch3 to be null, while ch1 keeps its value of 7.
    QTest::newRow("CH1 only") << "torva" << hidsim::statusReport(7, 0xFF) << QStringList{"ping"}
                              << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"open","value":7},"ch2":null,"ch3":null,
                     "temperature_celsius":null,"pings":2,"failed_pings":0,)" +
                                     counters;
    // Identified, but its first ping (at identification) brought nothing back.
    QTest::newRow("identified, no status report yet")
        << "mute" << quiet << QStringList()
        << torva + R"("answering":true,"failed_pings_in_row":1,"ch1":null,"ch2":null,"ch3":null,
                     "temperature_celsius":null,"pings":1,"failed_pings":1,)" +
               counters;
    // Two failed pings are not yet "not answering"; the third is.
    QTest::newRow("two failed pings in a row")
        << "torva" << hidsim::statusReport(1, 0) << QStringList{"ping", "mute", "fail", "fail"}
        << torva + R"("answering":true,"failed_pings_in_row":2,
                     "ch1":{"state":"open","value":1},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":4,"failed_pings":2,)" +
               counters;
    // The third failure in a row turns "answering" false: 5 pings, 3 failed.
    QTest::newRow("not answering: three failed pings")
        << "torva" << hidsim::statusReport(1, 0)
        << QStringList{"ping", "mute", "fail", "fail", "fail"}
        << torva + R"("answering":false,"failed_pings_in_row":3,
                     "ch1":{"state":"open","value":1},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":5,"failed_pings":3,)" +
               counters;
    // One good ping after unmuting sets the count in a row back to 0. The total of 3 failed pings
    // stays.
    QTest::newRow("answers again")
        << "torva" << hidsim::statusReport(0, 1)
        << QStringList{"ping", "mute", "fail", "fail", "fail", "unmute", "ping"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"open","value":1},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":6,"failed_pings":3,)" +
               counters;
    QTest::newRow("vanished: unplugged, three pings fail")
        << "torva" << hidsim::statusReport(1, 1)
        << QStringList{"ping", "unplug", "fail", "fail", "fail"}
        << torva + R"("answering":false,"failed_pings_in_row":3,
                     "ch1":{"state":"open","value":1},"ch2":{"state":"open","value":1},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":5,"failed_pings":3,)" +
               counters;
    // The core keeps the last model and version; nothing of them is shown.
    QTest::newRow("no board any more")
        << "torva" << hidsim::statusReport(1, 1) << QStringList{"ping", "unplug", "scan"}
        << QByteArray(R"("serial":null,"model":null,"version":null,"identified":false,
                        "answering":false,"failed_pings_in_row":0,"ch1":null,"ch2":null,
                        "ch3":null,"temperature_celsius":null,"pings":2,"failed_pings":0,)") +
               counters;
    // Nothing is plugged, so no ping is ever made.
    QTest::newRow("no board at all")
        << QString() << QByteArray() << QStringList()
        << QByteArray(R"("serial":null,"model":null,"version":null,"identified":false,
                        "answering":false,"failed_pings_in_row":0,"ch1":null,"ch2":null,
                        "ch3":null,"temperature_celsius":null,"pings":0,"failed_pings":0,)") +
               counters;
    // The board is listed but opening it fails. It has a serial, but it is never identified or
    // pinged.
    QTest::newRow("listed, cannot be opened")
        << "closed" << quiet << QStringList()
        << QByteArray(R"("serial":"SN-API-1","model":null,"version":null,"identified":false,
                        "answering":false,"failed_pings_in_row":0,"ch1":null,"ch2":null,
                        "ch3":null,"temperature_celsius":null,"pings":0,"failed_pings":0,)") +
               counters;
    // Each counter gets a different number (1, 2 and 3), so a value shown under the wrong key
    // cannot pass. The only ping is the one at identification.
    QTest::newRow("reset, hard reset and shut-down counted apart")
        << "torva" << quiet << QStringList{"reset", "hreset", "hreset", "shutdown"}
        << torva + R"("answering":true,"failed_pings_in_row":0,
                     "ch1":{"state":"closed","value":0},"ch2":{"state":"closed","value":0},
                     "ch3":{"kind":"off","value":null},"temperature_celsius":null,
                     "pings":1,"failed_pings":0,"resets":1,"hard_resets":2,"shut_downs":3)";
}

void TestStatusApi::boardStates()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, status);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, expected);

    // Any model other than "selk" becomes a Torva, including "mute", "closed" and the empty model.
    // With the empty model nothing is plugged.
    Device board = model == QLatin1String("selk") ? Device::selk(QStringLiteral("b"), kSerial)
                                                  : Device::torva(QStringLiteral("b"), kSerial);
    board.setStatus(status);
    if (model == QLatin1String("closed"))
        board.faults.openFails = true;
    // With the status report failing from the start, even the ping at identification gets nothing
    // back.
    if (model == QLatin1String("mute"))
        board.faults.featureResult.insert(hidsim::kStatusReportId, -1);
    if (!model.isEmpty())
        QVERIFY(sim.plug(board));
    startMonitor();

    for (const QString &step : steps) {
        if (step == QLatin1String("ping")) {
            QCOMPARE(ping(), 1);
        } else if (step == QLatin1String("fail")) {
            QCOMPARE(ping(), 0);
        } else if (step == QLatin1String("mute") || step == QLatin1String("unmute")) {
            // The board is there but sends no status report back.
            if (step == QLatin1String("mute"))
                board.faults.featureResult.insert(hidsim::kStatusReportId, -1);
            else
                board.faults.featureResult.clear();
            // The changed faults reach the simulator by plugging the device again under the same
            // name.
            QVERIFY(sim.plug(board));
        } else if (step == QLatin1String("unplug")) {
            QVERIFY(sim.unplug(QStringLiteral("b")));
        } else if (step == QLatin1String("scan")) {
            QVERIFY(scan());
        } else if (step == QLatin1String("reset")) {
            QCOMPARE(commandOf(&BoardMonitor::reset), 1);
        } else if (step == QLatin1String("hreset")) {
            QCOMPARE(commandOf(&BoardMonitor::hardReset), 1);
        } else if (step == QLatin1String("shutdown")) {
            // Three, so that the count cannot pass as a copy of another.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(commandOf(&BoardMonitor::shutDown), 1);
        } else {
            // A misspelt step in a row fails the test instead of being skipped.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    // An empty object means the answer was not a 200 JSON answer; body() logged why.
    QJsonObject o = api();
    QVERIFY(!o.isEmpty());
    checkClockKeys(o);
    checkPageAndMetrics(o);
    // The clock keys are checked against the core above and removed here, so the comparison below
    // covers only fixed values.
    for (const QString &key : kClockKeys) {
        QVERIFY2(o.contains(key), qPrintable(key));
        o.remove(key);
    }
    // The health checks are off in these rows (tests/health covers them).
    QCOMPARE(o.value("health").toObject().value("enabled"), QJsonValue(false));
    // "health" must say the checks are off and pings are not held. It is then removed, as the rows
    // do not carry it.
    QCOMPARE(o.value("health").toObject().value("pings_held"), QJsonValue(false));
    o.remove("health");
    // The reset record: its own test below; no reset is known here.
    QVERIFY(o.value("last_reset").isNull());
    QVERIFY(o.value("reset_record").isArray());
    o.remove("last_reset");
    o.remove("reset_record");
    // The row fragment is wrapped in braces. A typo in it gives an empty object, which the next
    // check catches.
    const QJsonObject want = QJsonDocument::fromJson("{" + expected + "}").object();
    QVERIFY2(!want.isEmpty(), "the row's expected answer is no JSON object");
    // QJsonObject keeps its keys sorted. The order of keys in a row therefore does not matter, and
    // the compact texts show any difference side by side.
    QCOMPARE(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)),
             QString::fromUtf8(QJsonDocument(want).toJson(QJsonDocument::Compact)));
}

// The issue's road: answering, not answering, unplugged, replugged, another
// board. Each step's answer follows the board, and /data goes on as before.
void TestStatusApi::throughUnplugAndReplug()
{
    // Board "a" has a temperature on its third channel, so its reports can be told apart after the
    // replug.
    Device a = Device::torva(QStringLiteral("a"), kSerial);
    a.setStatus(hidsim::temperatureStatus(1, 0, 21.0));
    QVERIFY(sim.plug(a));
    startMonitor();
    QCOMPARE(ping(), 1);
    QJsonObject o = api();
    QCOMPARE(o.value("answering").toBool(), true);
    QCOMPARE(o.value("temperature_celsius").toDouble(), 21.0);
    // Kept to show that neither the failed pings nor the loss of the board change the last report
    // time.
    const QString firstReport = o.value("last_report").toString();
    checkPageAndMetrics(o);

    // Unplugged: three failed pings, then the search drops it.
    QVERIFY(sim.unplug(QStringLiteral("a")));
    // Once unplugged, all three pings fail. The board stays listed until the next search.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ping(), 0);
    o = api();
    QCOMPARE(o.value("answering").toBool(), false);
    QCOMPARE(o.value("failed_pings_in_row").toInt(), 3);
    // The serial is still there after the failures, as only the search below drops the board.
    QCOMPARE(o.value("serial").toString(), kSerial);
    // The last report stays the one before the unplug, and ages.
    QCOMPARE(o.value("last_report").toString(), firstReport);
    checkPageAndMetrics(o);
    // The rescan drops the unplugged board. The serial turns null while the old report time is
    // kept.
    QVERIFY(scan());
    o = api();
    QVERIFY(o.value("serial").isNull());
    QCOMPARE(o.value("last_report").toString(), firstReport);
    checkPageAndMetrics(o);

    // Replugged: identified and answering again with its new report.
    a.setStatus(hidsim::temperatureStatus(0, 0, 22.5));
    // The same device comes back with a new temperature; the rescan identifies it again before the
    // test pings.
    QVERIFY(sim.plug(a));
    QVERIFY(scan());
    QCOMPARE(ping(), 1);
    o = api();
    QCOMPARE(o.value("serial").toString(), kSerial);
    QCOMPARE(o.value("answering").toBool(), true);
    QCOMPARE(o.value("failed_pings_in_row").toInt(), 0);
    QCOMPARE(o.value("temperature_celsius").toDouble(), 22.5);
    // Two first pings at identification, two of the test's, three failed.
    QCOMPARE(o.value("pings").toInt(), 7);
    QCOMPARE(o.value("failed_pings").toInt(), 3);
    checkPageAndMetrics(o);

    // Another board in its place.
    QVERIFY(sim.unplug(QStringLiteral("a")));
    // A Selk with another serial takes the place of "a". setStatus is chained on the device passed
    // to plug.
    QVERIFY(sim.plug(Device::selk(QStringLiteral("b"), QStringLiteral("SN-API-2"))
                         .setStatus(hidsim::statusReport(7, 0xFF))));
    QVERIFY(scan());
    QCOMPARE(ping(), 1);
    o = api();
    QCOMPARE(o.value("serial").toString(), QStringLiteral("SN-API-2"));
    QCOMPARE(o.value("model").toString(), QStringLiteral("Selk"));
    QCOMPARE(o.value("answering").toBool(), true);
    // Its report has only CH1, so ch2 and the temperature are null.
    QVERIFY(o.value("ch2").isNull());
    QVERIFY(o.value("temperature_celsius").isNull());
    checkPageAndMetrics(o);
}

// The report's local time with the offset of its zone, also for UTC.
void TestStatusApi::reportTimeHasItsOffset_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("offset");
    // POSIX TZ strings give the offset west of UTC. "XST-5:30" is therefore 5:30 east, written
    // +05:30, and "YST7" is 7 hours west, written -07:00.
    QTest::newRow("UTC") << QByteArray("UTC0") << "+00:00";
    QTest::newRow("east") << QByteArray("XST-5:30") << "+05:30";
    QTest::newRow("west") << QByteArray("YST7") << "-07:00";
}

void TestStatusApi::reportTimeHasItsOffset()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, offset);
    // The old TZ is saved, including whether it was set at all, so it can be restored exactly.
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", tz);
    // tzset() makes the C library read the new TZ before the core makes its report.
    tzset();
    QVERIFY(sim.plug(Device::torva(QStringLiteral("b"), kSerial)));
    startMonitor();
    QCOMPARE(ping(), 1);
    const QJsonObject o = api();
    const QString text = o.value("last_report").toString();
    // The same moment as the core's report, read back with its offset.
    const QDateTime read = QDateTime::fromString(text, Qt::ISODate);
    const qint64 reported = monitor->lastReply().toMSecsSinceEpoch() / 1000;
    // TZ is restored before any check, so a failing check cannot leave the zone changed for the
    // tests that follow.
    if (before.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", before);
    tzset();
    QVERIFY2(text.endsWith(offset), qPrintable(text));
    QVERIFY(read.isValid());
    // Parsed with its offset, the text must name the same second as the core's report in every
    // zone.
    QCOMPARE(read.toMSecsSinceEpoch() / 1000, reported);
}

// The schema itself rejects the slips a value check would also catch: a
// channel word read the /data way, a word where a number belongs, a key too
// many or missing, a board's fields without a board.
void TestStatusApi::schemaCatchesSlips()
{
    // CH1 reads open with value 1 and CH2 closed with value 0, so inverting either word gives a
    // state that does not match its value.
    QVERIFY(sim.plug(
        Device::torva(QStringLiteral("b"), kSerial).setStatus(hidsim::statusReport(1, 0))));
    startMonitor();
    QCOMPARE(ping(), 1);
    const QJsonObject good = api();

    // A path with a slash changes a key inside a channel object. An undefined value removes the
    // key, and any other value replaces or adds it.
    const QVector<QPair<QString, QJsonValue>> slips{
        {"ch1/state", "closed"},                // CH1's word inverted
        {"ch2/state", "open"},                  // CH2's word inverted
        {"ch1/value", "1"},                     // a number as a word
        {"last_report_age_seconds", "1.5"},     //
        {"last_report", "2026-12-15T13:10:39"}, // no offset
        {"last_report", "2026.12.15 13:10:39"}, // the /data form
        {"state", "ok"},                        // a key too many
        {"answering", QJsonValue::Undefined},   // a key missing
        {"answering", "true"},                  //
        {"ch3/kind", "temp"},                   // a kind of no board
        {"pings", -1},                          //
        {"serial", QJsonValue::Null},           // no board, yet answering
    };
    // The unchanged answer comes first and must pass; every document after it carries exactly one
    // slip.
    QVector<QByteArray> docs{QJsonDocument(good).toJson()};
    for (const auto &slip : slips) {
        QJsonObject o = good;
        const QStringList parts = slip.first.split(QLatin1Char('/'));
        // A nested key is changed in a copy of the inner object, which is then put back, as
        // QJsonObject values are not changed in place.
        if (parts.size() == 2) {
            QJsonObject inner = o.value(parts[0]).toObject();
            inner.insert(parts[1], slip.second);
            o.insert(parts[0], inner);
        } else if (slip.second.isUndefined()) {
            o.remove(slip.first);
        } else {
            o.insert(slip.first, slip.second);
        }
        docs << QJsonDocument(o).toJson();
    }
    // These documents are checked on their own and are not added to the answers collected for
    // cleanupTestCase.
    const QStringList errors = schemaErrors(docs);
    QCOMPARE(errors.size(), docs.size());
    // A complaint about the unmodified answer would make every later rejection meaningless, so it
    // is checked first.
    QVERIFY2(errors.first().isEmpty(), qPrintable(errors.first()));
    for (int i = 1; i < docs.size(); ++i)
        QVERIFY2(!errors.at(i).isEmpty(), docs.at(i).constData());
}

// The /data document keeps its keys and bytes whether the board answers or
// not: its clients parse it as it always was.
void TestStatusApi::dataDocumentUnchanged()
{
    Device board = Device::torva(QStringLiteral("b"), kSerial);
    // The /data document names the same report in its own words. CH1 with value 1 reads "closed"
    // here, where the API says "open", and the third channel has "type" instead of "kind".
    board.setStatus(hidsim::temperatureStatus(1, 0, 23.5));
    QVERIFY(sim.plug(board));
    startMonitor();
    QCOMPARE(ping(), 1);
    // The /data time uses the dotted form without an offset.
    const QString time = monitor->lastReply().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"));
    const QByteArray doc = "{\n"
                           "    \"ch1\": {\n"
                           "        \"state\": \"closed\",\n"
                           "        \"value\": 1\n"
                           "    },\n"
                           "    \"ch2\": {\n"
                           "        \"state\": \"open\",\n"
                           "        \"value\": 0\n"
                           "    },\n"
                           "    \"ch3\": {\n"
                           "        \"type\": \"temperature\",\n"
                           "        \"value\": 23.5\n"
                           "    },\n"
                           "    \"time\": \"" +
                           time.toUtf8() +
                           "\"\n"
                           "}\n";
    // The expected answer is compared byte for byte, head included, with the length of this exact
    // body.
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; "
                              "charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(doc.size()) + "\r\n\r\n" + doc;
    QCOMPARE(get("/data"), answer);

    // The board stops sending status reports, and three failed pings turn "answering" false.
    board.faults.featureResult.insert(hidsim::kStatusReportId, -1);
    QVERIFY(sim.plug(board));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ping(), 0);
    QCOMPARE(api().value("answering").toBool(), false);
    // /data still gives the same bytes, including the time of the last good report, while the API
    // says the board is not answering.
    QCOMPARE(get("/data"), answer);
}

// Routing, limits and the form rules as for every other answer.
void TestStatusApi::sameRulesAsTheOtherAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: a 200 JSON answer
    QTest::newRow("plain") << QByteArray("GET /api/v1/status HTTP/1.1\r\nHost: x\r\n\r\n")
                           << QByteArray();
    // Reading is open to pages of other sites, as /data is.
    QTest::newRow("from another origin")
        << QByteArray("GET /api/v1/status HTTP/1.1\r\nOrigin: http://evil.example\r\n"
                      "Sec-Fetch-Site: cross-site\r\n\r\n")
        << QByteArray();
    QTest::newRow("HTTP/1.0") << QByteArray("GET /api/v1/status HTTP/1.0\r\n\r\n") << QByteArray();
    QTest::newRow("query string") << QByteArray("GET /api/v1/status?x=1 HTTP/1.1\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n");
    QTest::newRow("trailing slash") << QByteArray("GET /api/v1/status/ HTTP/1.1\r\n\r\n")
                                    << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n");
    QTest::newRow("other case") << QByteArray("GET /API/v1/status HTTP/1.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n");
    // A null QByteArray in this column means a 200 JSON answer. An empty but non-null one, as
    // here, means the connection must give back no bytes at all.
    QTest::newRow("POST gets nothing")
        << QByteArray("POST /api/v1/status HTTP/1.1\r\nContent-Length: 6\r\n\r\nping=1")
        << QByteArray("");
    QTest::newRow("HEAD gets nothing")
        << QByteArray("HEAD /api/v1/status HTTP/1.1\r\n\r\n") << QByteArray("");
    // A header of 65536 bytes pushes the request past 64 KiB. Only the start of the answer is
    // compared.
    QTest::newRow("over 64 KiB") << QByteArray("GET /api/v1/status HTTP/1.1\r\nX-Pad: " +
                                               QByteArray(65536, 'a') + "\r\n\r\n")
                                 << QByteArray("HTTP/1.1 400 Bad Request\r\n");
}

void TestStatusApi::sameRulesAsTheOtherAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QVERIFY(sim.plug(Device::torva(QStringLiteral("b"), kSerial)));
    startMonitor();
    QCOMPARE(ping(), 1);
    // The three 404 rows log a warning, and each ignoreMessage here allows one warning of any
    // text.
    if (QByteArray(QTest::currentDataTag()).startsWith("query") ||
        QByteArray(QTest::currentDataTag()).startsWith("trailing") ||
        QByteArray(QTest::currentDataTag()).startsWith("other"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    // The raw request is sent as given, headers included.
    const QByteArray got = varnak::test::exchange(server->serverPort(), request);
    // The null check comes first because an empty non-null answer is also isEmpty(). Swapping the
    // two branches would send the 200 rows down the no-answer path.
    if (answer.isNull()) {
        // Answers that pass here also go to the schema check at the end.
        const QJsonObject o = api(got);
        QCOMPARE(o.value("serial").toString(), kSerial);
    } else if (answer.isEmpty()) {
        QCOMPARE(got, QByteArray());
    } else {
        // Only the status line is fixed. Anything after it may differ.
        QVERIFY2(got.startsWith(answer), got.left(200).constData());
    }
    // POST and HEAD start no board command (the identification's ping and
    // the test's own are the two).
    QCOMPARE(monitor->watchdogCounters().pings, quint64(2));
}

// One debug line for the request, in the server's category.
void TestStatusApi::requestIsLogged()
{
    // Debug messages of the server's category are turned on only for this request.
    QLoggingCategory::setFilterRules(QStringLiteral("varnak.http.debug=true"));
    MessageLog log;
    startMonitor();
    api();
    // The rules are reset right after the request, so later tests do not log debug lines.
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(log.count(QStringLiteral("Request status API")), 1);
    // api() asks only for the status, so no metrics request may be logged.
    QCOMPARE(log.count(QStringLiteral("Request metrics")), 0);
}

// A reset found at the start: the API's last_reset and its record, the
// page's row and the metrics say the same; the commands after it are listed.
void TestStatusApi::lastResetAndRecord()
{
    // One hour ago and 250 ms more, so the hold time has a fraction of a second. The API must
    // round that away, while the metric keeps it.
    const QDateTime heldAt = QDateTime::currentDateTimeUtc().addSecs(-3600).addMSecs(-250);
    resets::Entry start;
    // A start entry with its own boot name, 60 s before the hold.
    start.at = heldAt.addSecs(-60);
    start.boot = QStringLiteral("boot-before");
    resets::Entry hold;
    hold.at = heldAt;
    hold.action = resets::Action::Hold;
    hold.source = resets::Source::Health;
    hold.serial = kSerial;
    hold.cause = QStringLiteral("command failed: exited with 2");
    // The stop comes 30 s after the hold. Its time is the one the answers give as "about".
    resets::Entry stop;
    stop.at = heldAt.addSecs(30);
    stop.action = resets::Action::Stop;
    QDir().mkpath(ResetRecord::stateFolder());
    QFile file(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Three lines, written before the core starts, so it finds them at its start.
    file.write(resets::toLine(start) + resets::toLine(hold) + resets::toLine(stop));
    file.close();

    QVERIFY(sim.plug(Device::torva(QStringLiteral("b"), kSerial)));
    startMonitor();
    // The test's own hard reset, from the window, becomes the last entry of the record.
    QCOMPARE(commandOf(&BoardMonitor::hardReset), 1);
    const QJsonObject o = api();
    const QJsonObject last = o.value("last_reset").toObject();
    // The text below gives the stop's time in local time.
    const QDateTime about = heldAt.addSecs(30).toLocalTime();
    // The action is the computer reset, and the trigger names the hold that led to it.
    QCOMPARE(last.value("action").toString(), QStringLiteral("computer_reset"));
    QCOMPARE(last.value("trigger").toString(), QStringLiteral("hold"));
    QCOMPARE(last.value("source").toString(), QStringLiteral("health"));
    QCOMPARE(last.value("serial").toString(), kSerial);
    // Whole seconds, as every time of the answer.
    QCOMPARE(QDateTime::fromString(last.value("about").toString(), Qt::ISODate).toSecsSinceEpoch(),
             heldAt.addSecs(30).toSecsSinceEpoch());
    const QString text =
        QStringLiteral("The computer was reset by watchdog %1 at about %2: pings held by the "
                       "health check (command failed: exited with 2)")
            .arg(kSerial, about.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(last.value("text").toString(), text);

    const QJsonArray record = o.value("reset_record").toArray();
    // The start entry is not listed. Only the hold, the computer reset after it, and the test's
    // hard reset are.
    QCOMPARE(record.size(), 3);
    QCOMPARE(record.at(0).toObject().value("action").toString(), QStringLiteral("hold"));
    QCOMPARE(record.at(1).toObject().value("action").toString(), QStringLiteral("computer_reset"));
    const QJsonObject command = record.at(2).toObject();
    QCOMPARE(command.value("action").toString(), QStringLiteral("hard_reset"));
    QCOMPARE(command.value("source").toString(), QStringLiteral("window"));
    // The window as requester gives the cause "the window".
    QCOMPARE(command.value("cause").toString(), QStringLiteral("the window"));

    // The page's row carries the same sentence as the API's text.
    QVERIFY(get("/").contains(("<tr><td>Last reset:</td><td>" + text + "</td></tr>").toUtf8()));
    const QByteArray metrics = get("/metrics");
    // The found reset counts under the health cause, and the web cause stays at 0.
    QVERIFY2(metrics.contains("\nvarnak_resets_total{cause=\"health\"} 1\n"), metrics.constData());
    QVERIFY(metrics.contains("\nvarnak_resets_total{cause=\"web\"} 0\n"));
    const QRegularExpression stamp(
        QStringLiteral("\nvarnak_last_reset_timestamp_seconds (\\S+)\n"));
    const auto m = stamp.match(QString::fromUtf8(metrics));
    QVERIFY(m.hasMatch());
    // Seconds times 1000, rounded, must equal the stop time in milliseconds, fraction included. A
    // metric cut to whole seconds would miss by the 250 ms.
    QCOMPARE(qRound64(m.captured(1).toDouble() * 1000), heldAt.addSecs(30).toMSecsSinceEpoch());
}

VARNAK_TEST_MAIN(TestStatusApi)
#include "tst_statusapi.moc"
