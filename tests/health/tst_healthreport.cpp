// What the web answers say about the health checks: the metrics and the
// status page's line.
#include "http/metrics.h"
#include "http/statuspage.h"
#include "testmain.h"

Q_DECLARE_METATYPE(HealthStatus)

class TestHealthReport : public QObject
{
    Q_OBJECT

private slots:
    void metrics_data()
    {
        QTest::addColumn<HealthStatus>("health");
        QTest::addColumn<QStringList>("samples");

        QTest::newRow("off") << HealthStatus()
                             << QStringList{"varnak_health_ok 1", "varnak_health_failures_total 0",
                                            "varnak_pings_held 0"};
        HealthStatus failing;
        failing.enabled = true;
        failing.ok = false;
        failing.failuresTotal = 7;
        failing.failuresInARow = 2;
        QTest::newRow("failing, not yet held")
            << failing
            << QStringList{"varnak_health_ok 0", "varnak_health_failures_total 7",
                           "varnak_pings_held 0"};
        HealthStatus held = failing;
        held.pingsHeld = true;
        held.failuresTotal = 12;
        QTest::newRow("held") << held
                              << QStringList{"varnak_health_ok 0",
                                             "varnak_health_failures_total 12",
                                             "varnak_pings_held 1"};
    }
    void metrics()
    {
        QFETCH(HealthStatus, health);
        QFETCH(QStringList, samples);
        Metrics::State state;
        state.health = health;
        const QStringList lines = QString::fromUtf8(Metrics::exposition(state)).split('\n');
        for (const QString &sample : samples)
            QVERIFY2(lines.contains(sample), qPrintable(sample));
        QVERIFY(lines.contains("# TYPE varnak_health_failures_total counter"));
        QVERIFY(lines.contains("# TYPE varnak_pings_held gauge"));
        QVERIFY(lines.contains("# TYPE varnak_health_ok gauge"));
    }

    // The line comes only while pings are held, inside the page's main part,
    // and a check's name is text, not markup.
    void pageLine()
    {
        const QByteArray page = "<html><body><main>\n<div>board</div></main></body></html>";
        HealthStatus health;
        health.failedCheck = "heartbeat /run/<b>x</b>";
        QCOMPARE(StatusPage::withHealthLine(page, health), page);
        health.pingsHeld = true;
        const QByteArray shown = StatusPage::withHealthLine(page, health);
        const int line = shown.indexOf("Pings are held by the health check");
        QVERIFY(line > shown.indexOf("<main>"));
        QVERIFY(line < shown.indexOf("<div>board"));
        QVERIFY(shown.contains("heartbeat /run/&lt;b&gt;x&lt;/b&gt; failed"));
        QVERIFY(shown.contains("the board will reset the computer when its timeout runs out"));
        QVERIFY(!shown.contains("<b>x"));
    }
};

VARNAK_TEST_MAIN(TestHealthReport)
#include "tst_healthreport.moc"
