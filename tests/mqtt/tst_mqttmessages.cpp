// What goes over MQTT, without a broker: the state document for each board
// state (compared as a whole object), the topics and the Home Assistant
// discovery configs, whose templates are rendered with Jinja (as Home
// Assistant does) against state documents of this code.
#include "mqtt/mqttmessages.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace varnak::mqtt;

// Checks the MQTT payloads built from a BoardState without any broker. Each statePayload row
// starts from torva(), an answering board, and lists only the keys that differ from
// torvaDocument(). The test merges those keys in and compares the whole parsed object, so any
// extra or missing key fails. Other tests check four things: that ping-to-ping changes leave the
// bytes equal, how host names become node ids, the topic layout, and the six discovery configs.
// When python3 with jinja2 is present, one more test checks what every discovery template renders
// for several states. The metatype declaration lets BoardState be a QTest column.
Q_DECLARE_METATYPE(BoardState)

namespace
{

// On text that is not a JSON object this logs the text and returns an empty object, so a bad
// payload shows up as a failed comparison rather than a crash.
QJsonObject parse(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning("not a JSON object: %s", text.constData());
    return doc.object();
}

// JSON written with single quotes, which read better in C++ strings.
QJsonObject json(const char *text)
{
    // Every single quote becomes a double quote, so values in these literals cannot hold an
    // apostrophe.
    return parse(QByteArray(text).replace('\'', '"'));
}

// A Torva that answers: CH1 open (1), CH2 closed, 23.5 °C on the third channel.
BoardState torva()
{
    // ch3Value 23.5 feeds both ch3.value and temperature_celsius in the document, while ch3Raw 23
    // appears nowhere in it.
    BoardState s;
    s.board.serial = QStringLiteral("WDG-0001");
    s.board.model = QStringLiteral("Torva");
    s.board.version = QStringLiteral("1.2U 0123456789A");
    s.board.reported = true;
    s.board.searched = true;
    s.board.identified = true; // and in no trouble: answering
    s.board.lastReply = QDateTime::currentDateTime();
    s.board.channels.ch1State = 1;
    s.board.channels.ch2State = 0;
    s.board.channels.ch3Type = wdg::Ch3Temperature;
    s.board.channels.ch3Raw = 23;
    s.board.channels.ch3HasValue = true;
    s.board.channels.ch3Value = 23.5;
    s.counters.identified = true;
    return s;
}

// The document of torva(), as a script reads it.
QJsonObject torvaDocument()
{
    // torva() sets none of the health or reset members, so the health, pings_held, resets and
    // last_reset keys here are what their defaults produce.
    return json(
        "{ "
        "'serial': 'WDG-0001', 'model': 'Torva', 'version': '1.2U 0123456789A', "
        "'identified': true, 'answering': true, "
        "'ch1': {'state': 'open', 'value': 1}, 'ch2': {'state': 'closed', 'value': 0}, "
        "'ch3': {'kind': 'temperature', 'value': 23.5}, 'temperature_celsius': 23.5, "
        "'pings_held': false, 'health': {'enabled': false, 'ok': true, 'failed_check': null}, "
        "'resets': 0, 'last_reset': null}");
}

} // namespace

class TestMqttMessages : public QObject
{
    Q_OBJECT

private slots:
    // Each row changes one thing of the answering Torva and names every key
    // of the document that changes with it.
    void statePayload_data()
    {
        QTest::addColumn<BoardState>("state");
        QTest::addColumn<QJsonObject>("changed"); // keys over torvaDocument()

        QTest::newRow("answering, temperature") << torva() << QJsonObject();

        BoardState s = torva();
        // FailedPings changes answering alone; serial, model and identified keep their values.
        s.board.trouble = BoardTrouble::FailedPings;
        // The channels stay those of the last good report, as in the status API.
        QTest::newRow("not answering") << s << json("{'answering': false}");

        s = torva();
        // An empty serial means no board: every board-derived key turns null and identified false,
        // while the health and reset keys stay as in torvaDocument().
        s.board.serial.clear();
        QTest::newRow("no board")
            << s
            << json("{ "
                    "'serial': null, 'model': null, 'version': null, 'identified': false, "
                    "'answering': false, 'ch1': null, 'ch2': null, 'ch3': null, "
                    "'temperature_celsius': null}");

        // Clearing both identified flags and marking the model unknown nulls model and version but
        // keeps serial and the channels.
        s = torva();
        s.counters.identified = false;
        s.board.identified = false;
        s.board.trouble = BoardTrouble::UnknownModel;
        QTest::newRow("listed, not identified")
            << s
            << json("{ "
                    "'model': null, 'version': null, 'identified': false, 'answering': false}");

        s = torva();
        // Before the first report the channels and temperature are null, while the identification
        // keys keep their values.
        s.board.reported = false;
        QTest::newRow("no report yet")
            << s
            << json("{ "
                    "'ch1': null, 'ch2': null, 'ch3': null, 'temperature_celsius': null}");

        s = torva();
        // With CH3 as an input, its value 7 appears under kind input, and temperature_celsius
        // turns null because CH3 no longer measures temperature.
        s.board.channels.ch3Type = wdg::Ch3Input;
        s.board.channels.ch3Raw = 7;
        s.board.channels.ch3Value = 7;
        QTest::newRow("input on CH3")
            << s
            << json("{ "
                    "'ch3': {'kind': 'input', 'value': 7}, 'temperature_celsius': null}");

        s = torva();
        // With kNoValue on CH2 and a CH1-only board without a CH3 value, ch1 is the only channel
        // left in the document.
        s.board.channels.ch2State = wdg::kNoValue;
        s.board.channels.ch3Type = wdg::Ch3Ch1Only;
        s.board.channels.ch3HasValue = false;
        QTest::newRow("CH1 only") << s
                                  << json("{ "
                                          "'ch2': null, 'ch3': null, 'temperature_celsius': null}");

        s = torva();
        s.board.channels.ch1State = 0;
        // A state of 9, not just 1, is reported as open and passes its number through as value. A
        // temperature below zero keeps its sign in both keys.
        s.board.channels.ch2State = 9;
        s.board.channels.ch3Value = -4.5;
        QTest::newRow("channels swap, below zero")
            << s
            << json("{ "
                    "'ch1': {'state': 'closed', 'value': 0}, 'ch2': {'state': 'open', 'value': 9}, "
                    "'ch3': {'kind': 'temperature', 'value': -4.5}, 'temperature_celsius': -4.5}");

        s = torva();
        s.health.enabled = true;
        s.health.ok = false;
        s.health.failedCheck = QStringLiteral("memory");
        QTest::newRow("health failing")
            << s
            << json("{ "
                    "'health': {'enabled': true, 'ok': false, 'failed_check': 'memory'}}");

        // s still holds the failing health of the row above, so this row changes pings_held alone
        // and has to repeat the whole health object.
        s.health.pingsHeld = true;
        QTest::newRow("pings held")
            << s
            << json("{ "
                    "'pings_held': true, "
                    "'health': {'enabled': true, 'ok': false, 'failed_check': 'memory'}}");

        s = torva();
        s.health.enabled = true;
        // ok stays as in torva(), so the leftover check name is not shown: failed_check is null
        // while the checks pass.
        s.health.failedCheck = QStringLiteral("a check of an earlier round");
        QTest::newRow("health checks pass")
            << s
            << json("{ "
                    "'health': {'enabled': true, 'ok': true, 'failed_check': null}}");

        s = torva();
        s.resets = 3;
        // The time keeps its own offset of 3600 seconds and is written as +01:00, not converted to
        // UTC or local time.
        s.lastReset =
            LastReset{QDateTime(QDate(2026, 12, 15), QTime(13, 10, 39), QTimeZone(3600)),
                      QStringLiteral("WDG-0001"), QStringLiteral("health check command failed")};
        QTest::newRow("last reset")
            << s
            << json("{ "
                    "'resets': 3, 'last_reset': {'time': '2026-12-15T13:10:39+01:00', "
                    "'serial': 'WDG-0001', 'cause': 'health check command failed'}}");

        s = torva();
        // Each control character from the board (\x01, \n and \x7f) becomes U+FFFD, while the
        // double quote survives as a character.
        s.board.serial = QStringLiteral("WDG\x01\n\"");
        s.board.model = QStringLiteral("Torva\x7f");
        QTest::newRow("control characters from the board")
            << s
            << QJsonObject{{"serial", QStringLiteral("WDG\ufffd\ufffd\"")},
                           {"model", QStringLiteral("Torva\ufffd")}};
    }

    void statePayload()
    {
        QFETCH(BoardState, state);
        QFETCH(QJsonObject, changed);
        QJsonObject expected = torvaDocument();
        // insert replaces a key whole, so a nested object such as health is swapped rather than
        // merged; rows must give the full inner object.
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
            expected.insert(it.key(), it.value());
        const QByteArray payload = varnak::mqtt::statePayload(state);
        QCOMPARE(parse(payload), expected);
        QVERIFY2(!payload.contains('\n'), payload.constData()); // compact
    }

    // Nothing in the document changes from ping to ping: a new report time or
    // ping count gives the same bytes, so nothing is published.
    void statePayloadStableAcrossPings()
    {
        BoardState a = torva();
        BoardState b = a;
        // A reply five seconds later, two more pings and a report age of 2500 ms must still give
        // equal bytes, so none of these may enter the document.
        b.board.lastReply = a.board.lastReply.addSecs(5);
        b.counters.pings = a.counters.pings + 2;
        b.counters.reportAgeMs = 2500;
        QCOMPARE(varnak::mqtt::statePayload(b), varnak::mqtt::statePayload(a));
    }

    void nodeId_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("id");
        QTest::newRow("plain") << "rack7-node01"
                               << "rack7-node01";
        // Letters are lowered. Each '.', '/', '+', '#', space or non-ASCII letter becomes one
        // underscore, and '-' stays. An empty host falls back to "varnak".
        QTest::newRow("upper case, domain") << "Rack7.Example.ORG"
                                            << "rack7_example_org";
        QTest::newRow("topic characters") << "a/b+c#d e"
                                          << "a_b_c_d_e";
        QTest::newRow("not ASCII") << QStringLiteral("k\u00fcche") << "k_che";
        QTest::newRow("empty") << ""
                               << "varnak";
    }

    void nodeId()
    {
        QFETCH(QString, host);
        QFETCH(QString, id);
        QCOMPARE(varnak::mqtt::nodeId(host), id);
    }

    void topics()
    {
        const Topics t = Topics::of(QStringLiteral("home/watchdogs"), QStringLiteral("pc1"));
        QCOMPARE(t.state, QByteArray("home/watchdogs/pc1/state"));
        QCOMPARE(t.availability, QByteArray("home/watchdogs/pc1/availability"));
    }

    // Six entities of one device, each under homeassistant/ with its own id,
    // reading the state topic and following the availability topic.
    void discoveryConfigs()
    {
        const Topics t = Topics::of(QStringLiteral("varnak"), QStringLiteral("pc1"));
        // The third argument names the device, "PC1" giving "Watchdog PC1", while the identifier
        // stays lower-case as "varnak_pc1".
        const QVector<Message> configs = discovery(t, QStringLiteral("pc1"), QStringLiteral("PC1"));
        QStringList topics;
        QSet<QString> ids;
        for (const Message &m : configs) {
            topics << QString::fromUtf8(m.topic);
            const QJsonObject c = parse(m.payload);
            ids.insert(c.value(QStringLiteral("unique_id")).toString());
            QCOMPARE(c.value(QStringLiteral("state_topic")).toString(),
                     QStringLiteral("varnak/pc1/state"));
            QCOMPARE(c.value(QStringLiteral("availability_topic")).toString(),
                     QStringLiteral("varnak/pc1/availability"));
            QCOMPARE(c.value(QStringLiteral("payload_available")).toString(),
                     QStringLiteral("online"));
            QCOMPARE(c.value(QStringLiteral("payload_not_available")).toString(),
                     QStringLiteral("offline"));
            const QJsonObject device = c.value(QStringLiteral("device")).toObject();
            QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(),
                     QJsonArray{QStringLiteral("varnak_pc1")});
            QCOMPARE(device.value(QStringLiteral("name")).toString(),
                     QStringLiteral("Watchdog PC1"));
        }
        // The order is checked because later lines pick configs by index: 0 answering, 1 health, 3
        // temperature, 4 resets.
        QCOMPARE(topics, QStringList({
                             "homeassistant/binary_sensor/pc1/answering/config",
                             "homeassistant/binary_sensor/pc1/health/config",
                             "homeassistant/binary_sensor/pc1/pings_held/config",
                             "homeassistant/sensor/pc1/temperature/config",
                             "homeassistant/sensor/pc1/resets/config",
                             "homeassistant/sensor/pc1/last_reset/config",
                         }));
        // Six distinct unique_id values mean no two entities of the device collide.
        QCOMPARE(ids.size(), 6);
        const QJsonObject temperature = parse(configs[3].payload);
        QCOMPARE(temperature.value(QStringLiteral("device_class")).toString(),
                 QStringLiteral("temperature"));
        QCOMPARE(temperature.value(QStringLiteral("unit_of_measurement")).toString(),
                 QStringLiteral("°C"));
        QCOMPARE(parse(configs[4].payload).value(QStringLiteral("state_class")).toString(),
                 QStringLiteral("total_increasing"));
        QCOMPARE(parse(configs[0].payload).value(QStringLiteral("device_class")).toString(),
                 QStringLiteral("connectivity"));
        QCOMPARE(parse(configs[1].payload).value(QStringLiteral("device_class")).toString(),
                 QStringLiteral("problem"));
    }

    // Every entity's value, as Home Assistant renders its template (Jinja,
    // value_json = the state document), for each board state: one Python
    // run renders them all.
    void discoveryTemplatesRender()
    {
        // Without python3 or jinja2 the test is skipped rather than failed.
        if (QProcess::execute(QStringLiteral("python3"),
                              {QStringLiteral("-c"), QStringLiteral("import jinja2")}) != 0)
            QSKIP("python3-jinja2 is not installed");
        struct Case {
            const char *name;
            BoardState state;
            // answering, health, pings_held, temperature, resets, last_reset
            QStringList values;
        };
        QVector<Case> cases;
        // Values follow template order. Binary sensors give ON or OFF, and a null value renders as
        // "None", the way Jinja prints Python's None.
        cases.append({"answering", torva(), {"ON", "OFF", "OFF", "23.5", "0", "None"}});
        BoardState s = torva();
        s.board.trouble = BoardTrouble::FailedPings;
        s.health.enabled = true;
        s.health.ok = false;
        s.health.failedCheck = QStringLiteral("load");
        // Failed pings make answering OFF and failing health turns the problem sensor ON, while
        // the temperature still renders 23.5 from the kept channels.
        cases.append(
            {"not answering, health failing", s, {"OFF", "ON", "OFF", "23.5", "0", "None"}});
        s.health.pingsHeld = true;
        cases.append({"held", s, {"OFF", "ON", "ON", "23.5", "0", "None"}});
        s = torva();
        s.board.serial.clear();
        s.resets = 2;
        // A UTC time renders as +00:00 in the last_reset sensor.
        s.lastReset = LastReset{QDateTime(QDate(2026, 12, 15), QTime(13, 10, 39), Qt::UTC),
                                QStringLiteral("WDG-0001"), QStringLiteral("reset from the web")};
        cases.append({"no board, reset before",
                      s,
                      {"OFF", "OFF", "OFF", "None", "2", "2026-12-15T13:10:39+00:00"}});

        const Topics t = Topics::of(QStringLiteral("varnak"), QStringLiteral("pc1"));
        QJsonArray templates;
        // Templates are collected in discovery order, so each rendered line lines up with the
        // values of a case.
        for (const Message &m : discovery(t, QStringLiteral("pc1"), QStringLiteral("pc1")))
            templates.append(parse(m.payload).value(QStringLiteral("value_template")));
        QJsonArray states;
        for (const Case &c : cases)
            states.append(QString::fromUtf8(varnak::mqtt::statePayload(c.state)));
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("in.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("templates"), templates},
                                             {QStringLiteral("states"), states}})
                       .toJson());
        file.close();
        // Home Assistant's MQTT entities render with value_json parsed from
        // the payload; one line per state, the values separated by '|'.
        QProcess python;
        // With -c, sys.argv[1] is the JSON file path passed after the script.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json, sys, jinja2\n"
                                     "d = json.load(open(sys.argv[1]))\n"
                                     "env = jinja2.Environment()\n"
                                     "for s in d['states']:\n"
                                     "    v = json.loads(s)\n"
                                     "    print('|'.join(env.from_string(t).render("
                                     "value_json=v, value=s).strip() for t in d['templates']))\n"),
                      file.fileName()});
        // A hang beyond 60000 ms fails the test instead of blocking it.
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), cases.size());
        for (int i = 0; i < cases.size(); ++i)
            QVERIFY2(
                lines[i].split('|') == cases[i].values,
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(cases[i].name), lines[i])));
    }
};

VARNAK_TEST_MAIN(TestMqttMessages)
#include "tst_mqttmessages.moc"
