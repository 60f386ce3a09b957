/*
 * Checks how uptime_text formats a millisecond count, and checks that app_uptime and system_uptime
 * agree with the kernel's own figures. Two helpers read /proc/uptime and /proc/self/stat and turn
 * them into milliseconds since boot. The tests allow a few seconds of slack because the reads
 * happen at different moments. The text rows cover three formats: hh:mm:ss up to 5400 s, hours and
 * minutes up to 36 h, then days and hours, always cut down rather than rounded.
 */
#include "base/uptime.h"

#include "testmain.h"

#include <QFile>

#include <unistd.h>

namespace
{

// Seconds since boot from the kernel, as a millisecond count.
quint64 procUptime()
{
    QFile f(QStringLiteral("/proc/uptime"));
    // An unreadable file gives 0, which the test on system uptime rejects.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The first field is decimal seconds: "12345.67" becomes 12345670 ms.
    return quint64(f.readAll().split(' ').value(0).toDouble() * 1000);
}

// When this process started, in milliseconds since boot.
quint64 procStartTime()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the parenthesised command name; starttime is field 22.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Start time is counted in clock ticks; at 100 ticks per second, 500 ticks give 500 * 1000 /
    // 100 = 5000 ms.
    return fields.value(22 - 3).toULongLong() * 1000 / quint64(sysconf(_SC_CLK_TCK));
}

} // namespace

class TestUptime : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void appUptimeCountsFromLoad();
    void systemUptimeMatchesKernel();
};

void TestUptime::text_data()
{
    QTest::addColumn<quint64>("ms");
    QTest::addColumn<QString>("text");

    constexpr quint64 s = 1000;
    constexpr quint64 h = 3600 * s;
    constexpr quint64 d = 24 * h;
    QTest::newRow("zero") << quint64(0) << "00:00:00";
    // Parts of a second are dropped, not rounded.
    QTest::newRow("under a second") << quint64(999) << "00:00:00";
    QTest::newRow("1:02:05") << 3725 * s << "01:02:05";
    QTest::newRow("59:59") << 3599 * s + 999 << "00:59:59";
    QTest::newRow("exactly 5400 s") << 5400 * s << "01:30:00";
    QTest::newRow("5400 s and a bit") << 5400 * s + 999 << "01:30:00";
    // One second past 5400 s switches from hh:mm:ss to hours and minutes.
    QTest::newRow("5401 s") << 5401 * s << "01h:30m";
    QTest::newRow("10 h 5 m") << 10 * h + 5 * 60 * s << "10h:05m";
    QTest::newRow("exactly 36 h") << 36 * h << "36h:00m";
    QTest::newRow("36 h and a bit") << 36 * h + 999 << "36h:00m";
    // Past 36 h the text shows days: 36 h 1 s is 1 day and 12 hours.
    QTest::newRow("36 h 1 s") << 36 * h + s << "01d:12h";
    QTest::newRow("3 d 23 h 59 m") << 3 * d + 23 * h + 59 * 60 * s << "03d:23h";
    QTest::newRow("100 days") << 100 * d << "100d:00h";
    // The largest count formats without overflow, and days are not limited to two digits.
    QTest::newRow("largest count") << std::numeric_limits<quint64>::max() << "213503982334d:14h";
}

void TestUptime::text()
{
    QFETCH(quint64, ms);
    QFETCH(QString, text);
    QCOMPARE(uptime_text(ms), text);
}

void TestUptime::appUptimeCountsFromLoad()
{
    // The start is taken before main(), so the count agrees with the
    // kernel's record of when this process started.
    const quint64 expected = procUptime() - procStartTime();
    const quint64 measured = app_uptime();
    // Both sides may differ by up to 3 s, in either direction.
    QVERIFY2(measured + 3000 >= expected && measured <= expected + 3000,
             qPrintable(QStringLiteral("app %1 ms, kernel %2 ms").arg(measured).arg(expected)));
    // The process cannot have run longer than the system.
    QVERIFY(measured <= system_uptime());

    quint64 last = app_uptime();
    // A thousand reads in a row must never go backwards.
    for (int n = 0; n < 1000; ++n) {
        const quint64 now = app_uptime();
        QVERIFY(now >= last);
        last = now;
    }
    // It also moves forward with real time: at least 200 ms within a 10 s wait.
    QTRY_VERIFY_WITH_TIMEOUT(app_uptime() >= measured + 200, 10000);
}

void TestUptime::systemUptimeMatchesKernel()
{
    const quint64 before = procUptime();
    const quint64 measured = system_uptime();
    // Kernel reads taken before and after bracket the measured value, with 1 s slack on each side.
    const quint64 after = procUptime();
    // A zero here would mean /proc could not be read, which would make the bounds meaningless.
    QVERIFY(before > 0);
    QVERIFY2(
        measured + 1000 >= before && measured <= after + 1000,
        qPrintable(
            QStringLiteral("system %1 ms, kernel %2..%3 ms").arg(measured).arg(before).arg(after)));
}

VARNAK_TEST_MAIN(TestUptime)
#include "tst_uptime.moc"
