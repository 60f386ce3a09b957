// MQTT against a real mosquitto broker started by the test: the discovery
// configs and the state, retained; the state following the simulated board
// as it stops answering; "offline" through the last will when varnak is
// killed and through the goodbye when it stops; the connection back after
// the broker restarts; credentials and TLS; a broker that never answers
// blocks nothing. Skipped where mosquitto is not installed.
#include "brokerfixture.h"
#include "journal/qjournal.h"
#include "monitor/boardmonitor.h"
#include "mqtt/mqttpublisher.h"
#include "sim/simcontrol.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>

#include <mutex>

using hidsim::Device;

namespace
{

constexpr char kSerial[] = "MQ-0001";

// Every diagnostic line written while it lives (the varnak.mqtt debug
// lines included), from any thread.
class MessageLog
{
public:
    MessageLog()
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_lines.clear();
        }
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.mqtt.debug=true"));
        m_previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const
    {
        QStringList out;
        std::lock_guard<std::mutex> lock(s_mutex);
        for (const auto &line : s_lines)
            out << line.second;
        return out;
    }
    int count(const QString &part, QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        int n = 0;
        for (const auto &line : s_lines)
            n += line.first == type && line.second.contains(part);
        return n;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.append({type, text});
        fprintf(stderr, "%s\n", qPrintable(text));
    }
    static inline std::mutex s_mutex;
    static inline QVector<QPair<QtMsgType, QString>> s_lines;
    QtMessageHandler m_previous;
};

// The monitor core and the publisher, wired as the program wires them.
struct Publishing {
    explicit Publishing(QJournal *journal) : monitor(journal), publisher(monitor)
    {
        QObject::connect(&monitor, &BoardMonitor::stateChanged, &publisher,
                         &varnak::mqtt::MqttPublisher::refresh);
    }
    BoardMonitor monitor;
    varnak::mqtt::MqttPublisher publisher;
};

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QByteArray stateTopic()
{
    return "varnak/" + varnak::mqtt::nodeId(QSysInfo::machineHostName()).toUtf8() + "/state";
}
QByteArray availabilityTopic()
{
    return "varnak/" + varnak::mqtt::nodeId(QSysInfo::machineHostName()).toUtf8() + "/availability";
}

} // namespace

class TestMqttBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!Broker::available())
            QSKIP("mosquitto is not installed (Debian package mosquitto)");
    }

    void init()
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("System/LogEnabled"), false);
        settings.sync();
        sim.unplugAll();
        sim.clearRecords();
        broker = std::make_unique<Broker>();
        journal = std::make_unique<QJournal>();
        journal->configure(settings); // off
    }

    void cleanup()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        if (QTest::currentTestFailed())
            qWarning("broker log:\n%s", broker->log().constData());
        broker.reset();
        journal.reset();
    }

    // Without "MQTT/Host" nothing connects anywhere.
    void offByDefault()
    {
        QVERIFY(broker->start());
        Publishing p(journal.get());
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(!publisher.start());
        QVERIFY(!publisher.isRunning());
        QTest::qWait(500);
        QVERIFY2(!broker->log().contains("New client connected"), broker->log().constData());
    }

    // Settings that cannot be used keep it off, with a warning.
    void unusableSettingsWarn()
    {
        QVERIFY(broker->start());
        useBroker();
        QSettings().setValue(QStringLiteral("MQTT/Prefix"), QStringLiteral("home/#"));
        MessageLog log;
        Publishing p(journal.get());
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(!publisher.start());
        QCOMPARE(log.count(QStringLiteral("MQTT stays off"), QtWarningMsg), 1);
    }

    // The configs and the state reach the broker, retained; the state
    // follows the board and is published only when it changes; a stop says
    // "offline".
    void discoveryAndState()
    {
        QVERIFY(broker->start());
        useBroker();
        Subscriber live;
        QVERIFY(live.connectTo(broker->port()));
        sim.plug(Device::torva(QStringLiteral("b"), QString::fromLatin1(kSerial))
                     .setStatus(hidsim::temperatureStatus(1, 0, 23.5)));

        Publishing p(journal.get());
        BoardMonitor &monitor = p.monitor;
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        monitor.setPollInterval(250);
        QVERIFY(monitor.start());
        QVERIFY(publisher.start());

        // Answering, and the first status report in (the report can reach
        // the document a moment before the identification's end does).
        QTRY_VERIFY_WITH_TIMEOUT(
            json(live.last(stateTopic())).value("temperature_celsius").toDouble() == 23.5 &&
                json(live.last(stateTopic())).value("answering").toBool(),
            15000);
        QJsonObject state = json(live.last(stateTopic()));
        QCOMPARE(state.value("serial").toString(), QString::fromLatin1(kSerial));
        QCOMPARE(state.value("model").toString(), QStringLiteral("Torva"));
        QCOMPARE(state.value("ch1").toObject().value("state").toString(), QStringLiteral("open"));
        QCOMPARE(live.last(availabilityTopic()), QByteArray("online"));
        int configs = 0;
        for (const QByteArray &topic : live.topics())
            configs += topic.startsWith("homeassistant/") && topic.endsWith("/config");
        QCOMPARE(configs, 6);

        // Pings every 250 ms change nothing in the document: nothing more
        // is published.
        const int before = live.on(stateTopic()).size();
        const int pings = sim.pingStats().count;
        QTRY_VERIFY_WITH_TIMEOUT(sim.pingStats().count >= pings + 6, 10000);
        QCOMPARE(live.on(stateTopic()).size(), before);

        // The board's channels change: the next document says so.
        auto board = sim.device(QStringLiteral("b"));
        board->setStatus(hidsim::temperatureStatus(0, 1, 21.0));
        QVERIFY(sim.plug(*board));
        QTRY_COMPARE_WITH_TIMEOUT(
            json(live.last(stateTopic())).value("temperature_celsius").toDouble(), 21.0, 10000);
        QCOMPARE(json(live.last(stateTopic())).value("ch2").toObject().value("state").toString(),
                 QStringLiteral("open"));

        // Unplugged: not answering.
        sim.unplug(QStringLiteral("b"));
        QTRY_VERIFY_WITH_TIMEOUT(!json(live.last(stateTopic())).value("answering").toBool(), 15000);

        // A subscriber that comes later gets all of it from the broker.
        Subscriber late;
        QVERIFY(late.connectTo(broker->port()));
        QTRY_COMPARE_WITH_TIMEOUT(late.topics().size(), 8, 5000);
        for (const Received &r : late.all())
            QVERIFY2(r.retained, r.topic.constData());
        QVERIFY(!json(late.last(stateTopic())).value("answering").toBool());
        QCOMPARE(late.last(availabilityTopic()), QByteArray("online"));

        publisher.stop();
        QTRY_COMPARE_WITH_TIMEOUT(live.last(availabilityTopic()), QByteArray("offline"), 5000);
    }

    // The real program: "online" while it runs; "offline" when it is killed
    // (the broker's last will) and when it ends on SIGTERM (its goodbye).
    void availabilityOfTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed: last will") << int(SIGKILL);
        QTest::newRow("SIGTERM: goodbye") << int(SIGTERM);
    }

    void availabilityOfTheProgram()
    {
        QFETCH(int, signal);
        QVERIFY(broker->start());
        useBroker();
        sim.plug(Device::torva(QStringLiteral("b"), QString::fromLatin1(kSerial)));
        Subscriber live;
        QVERIFY(live.connectTo(broker->port()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VARNAK_SIMLIB));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VARNAK_BINARY), {QStringLiteral("--headless")});
        QVERIFY(process.waitForStarted(10000));

        QTRY_COMPARE_WITH_TIMEOUT(live.last(availabilityTopic()), QByteArray("online"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(json(live.last(stateTopic())).value("answering").toBool(), 20000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        // The broker notices a killed client's closed socket at once.
        QTRY_COMPARE_WITH_TIMEOUT(live.last(availabilityTopic()), QByteArray("offline"), 5000);
    }

    // The broker goes away and comes back empty (no retained messages): the
    // publisher tries again with back-off, says so once, and publishes
    // everything anew.
    void reconnectAfterBrokerRestart()
    {
        QVERIFY(broker->start());
        useBroker();
        sim.plug(Device::torva(QStringLiteral("b"), QString::fromLatin1(kSerial)));
        Publishing p(journal.get());
        BoardMonitor &monitor = p.monitor;
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(monitor.start());
        QVERIFY(publisher.start());
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);

        MessageLog log;
        QSignalSpy connected(&publisher, &varnak::mqtt::MqttPublisher::connectedChanged);
        broker->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!publisher.isConnected(), 10000);
        // Tries after 1 s and 2 s more find nothing.
        QTest::qWait(3500);
        QVERIFY2(log.count(QStringLiteral("MQTT broker"), QtDebugMsg) >= 1,
                 qPrintable(log.lines().join('\n')));
        // Told when the connection broke and when the tries met a new
        // reason; not at each try.
        QVERIFY2(log.count(QStringLiteral("MQTT broker"), QtWarningMsg) <= 2,
                 qPrintable(log.lines().join('\n')));

        QVERIFY(broker->start());
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
        QCOMPARE(connected.size(), 2);
        QCOMPARE(connected.at(0).at(0).toBool(), false);
        QCOMPARE(connected.at(1).at(0).toBool(), true);
        Subscriber late;
        QVERIFY(late.connectTo(broker->port()));
        QTRY_COMPARE_WITH_TIMEOUT(late.topics().size(), 8, 5000);
        QCOMPARE(late.last(availabilityTopic()), QByteArray("online"));
        QCOMPARE(json(late.last(stateTopic())).value("serial").toString(),
                 QString::fromLatin1(kSerial));
    }

    // Settings read again: the same ones keep the connection, a new prefix
    // moves the state there; no host any more ends it.
    void reload()
    {
        QVERIFY(broker->start());
        useBroker();
        Subscriber live;
        QVERIFY(live.connectTo(broker->port()));
        Publishing p(journal.get());
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(publisher.start());
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
        QSignalSpy connected(&publisher, &varnak::mqtt::MqttPublisher::connectedChanged);

        publisher.reload();
        QTest::qWait(300);
        QCOMPARE(connected.size(), 0);

        QSettings().setValue(QStringLiteral("MQTT/Prefix"), QStringLiteral("home/dogs"));
        publisher.reload();
        const QByteArray moved = publisher.topics().state;
        QVERIFY2(moved.startsWith("home/dogs/"), moved.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!live.last(moved).isEmpty(), 10000);
        // The old topics said goodbye.
        QCOMPARE(live.last(availabilityTopic()), QByteArray("offline"));

        QSettings().remove(QStringLiteral("MQTT/Host"));
        publisher.reload();
        QVERIFY(!publisher.isRunning());
        QVERIFY(!publisher.isConnected());
    }

    // A broker that requires a password: the right one connects, others are
    // refused with a warning; the password is never written anywhere.
    void credentials_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "ha"
                                        << "Corr3ct-h0rse" << true;
        QTest::newRow("wrong password") << "ha"
                                        << "Wr0ng-h0rse" << false;
        QTest::newRow("no user") << ""
                                 << "" << false;
    }

    void credentials()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        const QString passwords = broker->dir() + QStringLiteral("/passwords");
        QCOMPARE(QProcess::execute(QStringLiteral(MOSQUITTO_PASSWD_BINARY),
                                   {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                    QStringLiteral("ha"), QStringLiteral("Corr3ct-h0rse")}),
                 0);
        QVERIFY(broker->start(
            QString(), QStringLiteral("allow_anonymous false\npassword_file %1").arg(passwords)));
        useBroker();
        QSettings settings;
        settings.setValue(QStringLiteral("MQTT/User"), user);
        settings.setValue(QStringLiteral("MQTT/Password"), password);

        MessageLog log;
        Publishing p(journal.get());
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(publisher.start());
        if (accepted) {
            QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("refused"), QtWarningMsg) == 1,
                                     10000);
            QVERIFY(!publisher.isConnected());
        }
        publisher.stop();
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(QStringLiteral("h0rse")), qPrintable(line));
        }
    }

    // TLS: the broker's certificate must be signed by the authority given
    // (or one the system trusts) and name the host connected to.
    void tls_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("caFile");
        QTest::addColumn<QString>("certificateName");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS, its authority") << true << true << "IP:127.0.0.1" << true;
        QTest::newRow("TLS, system authorities") << true << false << "IP:127.0.0.1" << false;
        QTest::newRow("TLS, certificate of another name")
            << true << true << "DNS:broker.invalid" << false;
        QTest::newRow("plain to a TLS listener") << false << false << "IP:127.0.0.1" << false;
    }

    void tls()
    {
        QFETCH(bool, tls);
        QFETCH(bool, caFile);
        QFETCH(QString, certificateName);
        QFETCH(bool, accepted);
        const QString dir = broker->dir();
        const QStringList ca{QStringLiteral("req"),
                             QStringLiteral("-x509"),
                             QStringLiteral("-newkey"),
                             QStringLiteral("rsa:2048"),
                             QStringLiteral("-nodes"),
                             QStringLiteral("-days"),
                             QStringLiteral("2"),
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=varnak test CA"),
                             QStringLiteral("-keyout"),
                             dir + "/ca.key",
                             QStringLiteral("-out"),
                             dir + "/ca.pem"};
        QCOMPARE(openssl(ca), 0);
        QCOMPARE(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=broker", "-keyout",
                          dir + "/server.key", "-out", dir + "/server.csr"}),
                 0);
        QFile ext(dir + "/ext.cnf");
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write(("subjectAltName=" + certificateName + "\n").toUtf8());
        ext.close();
        QCOMPARE(openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem",
                          "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                          dir + "/ext.cnf", "-out", dir + "/server.pem"}),
                 0);
        QVERIFY(broker->start(QStringLiteral("cafile %1/ca.pem\ncertfile %1/server.pem\n"
                                             "keyfile %1/server.key")
                                  .arg(dir)));
        useBroker();
        QSettings settings;
        settings.setValue(QStringLiteral("MQTT/TLS"), tls);
        if (caFile)
            settings.setValue(QStringLiteral("MQTT/CAFile"), dir + "/ca.pem");

        MessageLog log;
        Publishing p(journal.get());
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(publisher.start());
        if (accepted) {
            QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
            Subscriber none; // the listener speaks TLS only
            QVERIFY(none.connectTo(broker->port()));
            QTest::qWait(300);
            QVERIFY(none.all().isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("MQTT broker"), QtWarningMsg) >= 1,
                                     15000);
            QVERIFY(!publisher.isConnected());
        }
    }

    // A broker that takes the connection and never answers: the GUI thread
    // goes on (the connection waits on its own thread), the pings keep
    // their cadence, the publisher gives up after 10 s and tries again, and
    // a stop does not wait for it.
    void silentBrokerBlocksNothing()
    {
        QTcpServer silent; // accepts in the kernel, never reads
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QSettings settings;
        settings.setValue(QStringLiteral("MQTT/Host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("MQTT/Port"), silent.serverPort());
        sim.plug(Device::torva(QStringLiteral("b"), QString::fromLatin1(kSerial)));
        MessageLog log;
        Publishing p(journal.get());
        BoardMonitor &monitor = p.monitor;
        varnak::mqtt::MqttPublisher &publisher = p.publisher;
        QVERIFY(monitor.start());
        QVERIFY(publisher.start());

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, largestGap = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&]() {
            largestGap = qMax(largestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.count(QStringLiteral("no answer from the broker within 10 s"), QtWarningMsg) == 1,
            20000);
        tick.stop();
        QVERIFY2(largestGap < 500, qPrintable(QString::number(largestGap)));
        const hidsim::PingStats pings = sim.pingStats();
        QVERIFY2(pings.count >= 3 && pings.largestMs < 3000,
                 qPrintable(QStringLiteral("%1 pings, largest interval %2 ms")
                                .arg(pings.count)
                                .arg(pings.largestMs)));
        QVERIFY(!publisher.isConnected());

        clock.restart();
        publisher.stop();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

private:
    void useBroker()
    {
        QSettings settings;
        settings.setValue(QStringLiteral("MQTT/Host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("MQTT/Port"), broker->port());
        settings.sync();
    }

    static int openssl(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels); // its key drawing, unread
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000))
            return -1;
        return p.exitCode();
    }

    hidsim::Controller sim;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<QJournal> journal;
    QProcess process;
};

VARNAK_TEST_MAIN(TestMqttBroker)
#include "tst_mqttbroker.moc"
