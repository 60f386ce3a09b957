// The MQTT settings as read from the settings file: off by default, the
// port that follows TLS, the prefix's levels, and what makes them unusable.
#include "mqtt/mqttconfig.h"
#include "testmain.h"

#include <QSettings>

using namespace varnak::mqtt;

using Values = QMap<QString, QString>;
// Feeds each data row's settings into Config::read and checks four results: whether MQTT is
// enabled, the port, the prefix, and a fragment of the error text. Each row's values go into a
// fresh QSettings. init clears that store between runs. A separate test checks that user,
// password, TLS and CA file pass through, and that describe() names the user but leaves the
// password out. The Values metatype lets the settings map be a QTest column.
Q_DECLARE_METATYPE(Values)

class TestMqttConfig : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init before every test function and every data row of read, so clearing the
    // store keeps a key written by one row, such as MQTT/Port, out of the next.
    void init()
    {
        QSettings settings;
        settings.clear();
    }

    void read_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("error"); // a part of it; empty: none

        // Without MQTT/Host the config stays off, yet port and prefix still take their defaults,
        // 1883 and "varnak". The rows below show that a host alone turns it on, even with spaces
        // around it.
        QTest::newRow("nothing set: off") << Values() << false << 1883 << "varnak"
                                          << "";
        QTest::newRow("host") << Values{{"MQTT/Host", "broker.lan"}} << true << 1883 << "varnak"
                              << "";
        QTest::newRow("host with spaces")
            << Values{{"MQTT/Host", "  broker.lan "}} << true << 1883 << "varnak"
            << "";
        // The default port follows TLS: 8883 with MQTT/TLS true, 1883 otherwise. A port that is
        // given wins over both, and 0 counts as not given.
        QTest::newRow("TLS takes 8883")
            << Values{{"MQTT/Host", "b"}, {"MQTT/TLS", "true"}} << true << 8883 << "varnak"
            << "";
        QTest::newRow("port given")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "1884"}} << true << 1884 << "varnak"
            << "";
        QTest::newRow("port given with TLS")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "1884"}, {"MQTT/TLS", "true"}} << true
            << 1884 << "varnak"
            << "";
        QTest::newRow("port 0: the default")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "0"}} << true << 1883 << "varnak"
            << "";
        // Every bad value here turns the config off and keeps the default port, and the message
        // must name the offending key.
        QTest::newRow("port not a number")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "mqtt"}} << false << 1883 << "varnak"
            << "MQTT/Port";
        QTest::newRow("port too large")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "70000"}} << false << 1883 << "varnak"
            << "MQTT/Port";
        QTest::newRow("port negative")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Port", "-1"}} << false << 1883 << "varnak"
            << "MQTT/Port";
        // Leading and trailing slashes are dropped from the prefix. A wildcard, an empty level
        // between slashes, or nothing but slashes is refused, and "varnak" is kept.
        QTest::newRow("prefix") << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "home/watchdogs"}}
                                << true << 1883 << "home/watchdogs"
                                << "";
        QTest::newRow("prefix slashes trimmed")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "/home/dogs/"}} << true << 1883
            << "home/dogs"
            << "";
        QTest::newRow("prefix wildcard +")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "home/+"}} << false << 1883 << "varnak"
            << "MQTT/Prefix";
        QTest::newRow("prefix wildcard #")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "#"}} << false << 1883 << "varnak"
            << "MQTT/Prefix";
        QTest::newRow("prefix empty level")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "home//dogs"}} << false << 1883
            << "varnak"
            << "MQTT/Prefix";
        QTest::newRow("prefix only slashes")
            << Values{{"MQTT/Host", "b"}, {"MQTT/Prefix", "//"}} << false << 1883 << "varnak"
            << "MQTT/Prefix";
        // Only the mention of NUL is required in this row's message.
        QTest::newRow("password with NUL")
            << Values{{"MQTT/Host", "b"},
                      {"MQTT/User", "u"},
                      {"MQTT/Password", QStringLiteral("se") + QChar(0) + QStringLiteral("cret")}}
            << false << 1883 << "varnak"
            << "NUL";
    }

    void read()
    {
        QFETCH(Values, values);
        QFETCH(bool, enabled);
        QFETCH(int, port);
        QFETCH(QString, prefix);
        QFETCH(QString, error);
        // The values are written as text, so the read has to parse "true" and numbers itself.
        QSettings settings;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
        const Config c = Config::read(settings);
        QCOMPARE(c.enabled(), enabled);
        QCOMPARE(c.port, port);
        QCOMPARE(c.prefix, prefix);
        if (error.isEmpty())
            QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        else
            QVERIFY2(c.error.contains(error), qPrintable(c.error));
    }

    // The credentials and TLS settings come through; the description for
    // the diagnostics names the user but never the password.
    void credentials()
    {
        QSettings settings;
        settings.setValue(QStringLiteral("MQTT/Host"), QStringLiteral("broker.lan"));
        settings.setValue(QStringLiteral("MQTT/User"), QStringLiteral("ha"));
        settings.setValue(QStringLiteral("MQTT/Password"), QStringLiteral("s3cr3t-Pa55"));
        // TLS is stored as a real bool here, unlike the text "true" in the table, so both forms
        // reach Config::read.
        settings.setValue(QStringLiteral("MQTT/TLS"), true);
        settings.setValue(QStringLiteral("MQTT/CAFile"), QStringLiteral("/etc/ca.pem"));
        const Config c = Config::read(settings);
        QCOMPARE(c.user, QStringLiteral("ha"));
        QCOMPARE(c.password, QStringLiteral("s3cr3t-Pa55"));
        QVERIFY(c.tls);
        QCOMPARE(c.caFile, QStringLiteral("/etc/ca.pem"));
        const QString text = c.describe();
        QVERIFY2(text.contains(QStringLiteral("user ha")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("/etc/ca.pem")), qPrintable(text));
        // Searching for the leading part catches the password even if describe() shows it cut
        // short.
        QVERIFY2(!text.contains(QStringLiteral("s3cr3t")), qPrintable(text));
    }
};

VARNAK_TEST_MAIN(TestMqttConfig)
#include "tst_mqttconfig.moc"
