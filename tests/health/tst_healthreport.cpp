// What the web answers say about the health checks: the metrics, the status
// API's health object and the status page's line.
#include "http/metrics.h"
#include "http/statusapi.h"
#include "http/statuspage.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Registering HealthStatus with Qt's meta-type system lets it serve as a QTest column type and be
// read back with QFETCH.
Q_DECLARE_METATYPE(HealthStatus)

class TestHealthReport : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a status with sample lines that must appear verbatim in the exposition. Lines
    // a row does not list are not checked, so the "off" row says nothing about the would-hold
    // gauge.
    void metrics_data()
    {
        QTest::addColumn<HealthStatus>("health");
        QTest::addColumn<QStringList>("samples");

        // A default-constructed status must read as healthy: ok 1, no failures counted, nothing
        // held.
        QTest::newRow("off") << HealthStatus()
                             << QStringList{"varnak_health_ok 1", "varnak_health_failures_total 0",
                                            "varnak_pings_held 0"};
        // Only pingsHeld is left at its default (false), so the held gauge must still read 0 even
        // with health not ok. No sample checks failuresInARow.
        HealthStatus failing;
        failing.enabled = true;
        failing.ok = false;
        failing.failuresTotal = 7;
        failing.failuresInARow = 2;
        QTest::newRow("failing, not yet held")
            << failing
            << QStringList{"varnak_health_ok 0", "varnak_health_failures_total 7",
                           "varnak_pings_held 0"};
        // This copies the failing status and then raises the total to 12, so the counter sample
        // must follow the field rather than a fixed value. The would-hold gauge must read 0
        // because wouldHold keeps its default.
        HealthStatus held = failing;
        held.pingsHeld = true;
        held.failuresTotal = 12;
        QTest::newRow("held") << held
                              << QStringList{"varnak_health_ok 0",
                                             "varnak_health_failures_total 12",
                                             "varnak_pings_held 1", "varnak_health_would_hold 0"};
        // This copies failing with pingsHeld false and sets observe and wouldHold. The would-be
        // hold must show as 1 while the real held gauge stays 0.
        HealthStatus observed = failing;
        observed.observe = true;
        observed.wouldHold = true;
        QTest::newRow("observe mode, would hold")
            << observed
            << QStringList{"varnak_health_ok 0", "varnak_pings_held 0",
                           "varnak_health_would_hold 1"};
    }
    // Only the health part of the state is set. Each sample must match a whole line, so
    // "varnak_health_ok 1" would not pass on "varnak_health_ok 10". The four TYPE headers are
    // demanded in every row, even when the gauge's feature is off.
    void metrics()
    {
        QFETCH(HealthStatus, health);
        QFETCH(QStringList, samples);
        Metrics::State state;
        state.health = health;
        // Splitting on '\n' alone leaves any '\r' at the end of a line, and such a line would then
        // fail the exact contains() checks.
        const QStringList lines = QString::fromUtf8(Metrics::exposition(state)).split('\n');
        // The sample itself is the failure message, so a failing row names the line it missed.
        for (const QString &sample : samples)
            QVERIFY2(lines.contains(sample), qPrintable(sample));
        QVERIFY(lines.contains("# TYPE varnak_health_failures_total counter"));
        QVERIFY(lines.contains("# TYPE varnak_pings_held gauge"));
        QVERIFY(lines.contains("# TYPE varnak_health_ok gauge"));
        QVERIFY(lines.contains("# TYPE varnak_health_would_hold gauge"));
    }

    // The health object of /api/v1/status, compared whole: each row changes
    // one field of the status away from the default and names the keys that
    // change with it (two keys fed from swapped fields fail here).
    void apiHealthObject_data()
    {
        QTest::addColumn<HealthStatus>("health");
        // This maps a key of the health object to its new value, which replaces that key's default
        // in the expected object.
        QTest::addColumn<QVariantMap>("changed");
        HealthStatus h;
        // With no changed keys, the whole object must equal the defaults written out in
        // apiHealthObject.
        QTest::newRow("default") << h << QVariantMap();
        auto row = [](const char *name, const HealthStatus &s, const QVariantMap &keys) {
            QTest::newRow(name) << s << keys;
        };
        // Resetting to a default status before each row makes every row differ from the default in
        // exactly one field.
        h = HealthStatus();
        h.enabled = true;
        row("enabled", h, {{"enabled", true}});
        h = HealthStatus();
        h.ok = false;
        row("ok", h, {{"ok", false}});
        h = HealthStatus();
        h.pingsHeld = true;
        row("pings held", h, {{"pings_held", true}});
        h = HealthStatus();
        h.failuresInARow = 2;
        row("failures in a row", h, {{"failures_in_row", 2}});
        h = HealthStatus();
        h.failuresToAct = 5;
        row("failures to act", h, {{"failures_to_act", 5}});
        h = HealthStatus();
        h.failuresTotal = 9;
        row("failures", h, {{"failures", 9}});
        h = HealthStatus();
        h.repairRan = true;
        row("repair ran", h, {{"repair_ran", true}});
        h = HealthStatus();
        h.failedCheck = "load";
        row("failed check", h, {{"failed_check", "load"}});
        h = HealthStatus();
        h.configErrors = QStringList{"Health/Mode is \"x\""};
        row("config errors", h, {{"config_errors", QStringList{"Health/Mode is \"x\""}}});
        h = HealthStatus();
        // Two keys are words rather than booleans: observe turns "mode" from "enforce" to
        // "observe", and reboot turns "action" from "hold" to "reboot".
        h.observe = true;
        row("observe", h, {{"mode", "observe"}});
        h = HealthStatus();
        h.observeForced = true;
        row("observe forced", h, {{"observe_forced", true}});
        h = HealthStatus();
        h.wouldHold = true;
        row("would hold", h, {{"would_hold", true}});
        h = HealthStatus();
        h.startDelay = true;
        row("start delay", h, {{"start_delay", true}});
        h = HealthStatus();
        h.reboot = true;
        row("reboot action", h, {{"action", "reboot"}});
        h = HealthStatus();
        h.rebootRan = true;
        row("reboot ran", h, {{"reboot_ran", true}});
        h = HealthStatus();
        h.recentResets = 4;
        row("recent resets", h, {{"recent_resets", 4}});
        h = HealthStatus();
        h.maxResets = 6;
        row("max resets", h, {{"max_resets", 6}});
        h = HealthStatus();
        // Order is kept, so the failed check comes first. The passed check never sets its outcome
        // or reason, so it must show "passed" and a JSON null reason, not an empty string.
        HealthCheckState failed;
        failed.name = "command";
        failed.outcome = HealthCheckState::Failed;
        failed.detail = "\"check\" exited with 2";
        failed.reason = "db down";
        HealthCheckState passed;
        passed.name = "load";
        passed.detail = "fine";
        h.checks = {failed, passed};
        row("checks with a reason", h,
            {{"checks", QVariantList{QVariantMap{{"name", "command"},
                                                 {"outcome", "failed"},
                                                 {"detail", "\"check\" exited with 2"},
                                                 {"reason", "db down"}},
                                     QVariantMap{{"name", "load"},
                                                 {"outcome", "passed"},
                                                 {"detail", "fine"},
                                                 {"reason", QVariant::fromValue(nullptr)}}}}});
    }
    void apiHealthObject()
    {
        QFETCH(HealthStatus, health);
        QFETCH(QVariantMap, changed);
        // These are what a default HealthStatus must serialise to, including failures_to_act and
        // max_resets of 3 each.
        QJsonObject expected{
            {"enabled", false},       {"ok", true},           {"pings_held", false},
            {"failures_in_row", 0},   {"failures_to_act", 3}, {"failures", 0},
            {"repair_ran", false},    {"failed_check", ""},   {"config_errors", QJsonArray()},
            {"checks", QJsonArray()}, {"mode", "enforce"},    {"observe_forced", false},
            {"would_hold", false},    {"start_delay", false}, {"action", "hold"},
            {"reboot_ran", false},    {"recent_resets", 0},   {"max_resets", 3}};
        // Every changed key must already be expected. A misspelt key in a row then fails here,
        // named by QVERIFY2, instead of adding a new key that the comparison would demand.
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
            // fromVariant turns a QStringList into a JSON array, a QVariantMap into an object, and
            // a null QVariant into JSON null.
            expected[it.key()] = QJsonValue::fromVariant(it.value());
        }
        Metrics::State state;
        state.health = health;
        // Bytes that do not parse give an empty object, whose "health" value is empty too, so the
        // comparison below fails.
        const QJsonObject o = QJsonDocument::fromJson(StatusApi::json(state)).object();
        QCOMPARE(o.value("health").toObject(), expected);
    }

    // The line comes only while pings are held, inside the page's main part,
    // and a check's name is text, not markup.
    void pageLine()
    {
        // The newline between <main> and the board's div leaves room for the line, which must land
        // between the two.
        const QByteArray page = "<html><body><main>\n<div>board</div></main></body></html>";
        HealthStatus health;
        health.failedCheck = "heartbeat /run/<b>x</b>";
        // A failed check's name alone adds nothing. The page must come back byte for byte while
        // pingsHeld is false.
        QCOMPARE(StatusPage::withHealthLine(page, health), page);
        health.pingsHeld = true;
        const QByteArray shown = StatusPage::withHealthLine(page, health);
        // indexOf gives -1 when the line is missing, so the next check also catches its absence.
        const int line = shown.indexOf("Pings are held by the health check");
        QVERIFY(line > shown.indexOf("<main>"));
        QVERIFY(line < shown.indexOf("<div>board"));
        // The check's '<' and '>' must come out as entities, followed by " failed".
        QVERIFY(shown.contains("heartbeat /run/&lt;b&gt;x&lt;/b&gt; failed"));
        QVERIFY(shown.contains("the board will reset the computer when its timeout runs out"));
        QVERIFY(!shown.contains("<b>x"));
    }
};

VARNAK_TEST_MAIN(TestHealthReport)
#include "tst_healthreport.moc"
