// The reset record: histories written into its file read at a start into
// the report of the reset the run before ended in (or none), once; the file
// stays within its bound and keeps the counts of what gave way.
#include "resets/resetrecord.h"
#include "testmain.h"

#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace resets;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace
{

const QDateTime kT0(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
const QString kBootA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kBootB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");

// "2026-03-01T10:<minutes>:<seconds>.000Z"
QByteArray at(int minutes, int seconds = 0)
{
    return kT0.addSecs(minutes * 60 + seconds).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray line(const QByteArray &time, const QByteArray &rest)
{
    return "{\"at\":\"" + time + "\"," + rest + "}\n";
}

QByteArray start(int minutes, const QString &boot = kBootA)
{
    return line(at(minutes), "\"action\":\"start\",\"boot\":\"" + boot.toLatin1() + '"');
}

QString localText(int minutes, int seconds = 0)
{
    return kT0.addSecs(minutes * 60 + seconds).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TestResetRecord : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir.isValid()); }
    void cleanup()
    {
        QFile::remove(record().path());
        QFile::remove(record().alivePath());
    }

    // What a start says of the run before: the lines of the file, the last
    // sign of life that run left (minutes after 10:00, -1 none), the boot id
    // now, and the report expected (empty: none).
    void historyAtStart_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("aliveMinutes");
        QTest::addColumn<QString>("bootNow");
        QTest::addColumn<QString>("report");

        const QByteArray hold = line(at(10), "\"action\":\"hold\",\"source\":\"health\","
                                             "\"serial\":\"WDG-1\",\"cause\":\"command failed: "
                                             "exited with 2\"");
        const QString held = QStringLiteral("The computer was reset by watchdog WDG-1 at about "
                                            "%1: pings held by the health check (command "
                                            "failed: exited with 2)");
        const QByteArray webReset = line(at(20), "\"action\":\"reset\",\"source\":\"web\","
                                                 "\"serial\":\"WDG-1\",\"cause\":\"the web client "
                                                 "192.0.2.7 (user admin)\"");

        QTest::newRow("hold then restart")
            << QList<QByteArray>{start(0), hold} << 12 << kBootB << held.arg(localText(12));
        QTest::newRow("hold then restart, no reboot")
            << QList<QByteArray>{start(0), hold} << 12 << kBootA << QString();
        QTest::newRow("hold then restart, boot ids unknown")
            << QList<QByteArray>{start(0, QString()), hold} << 12 << QString()
            << held.arg(localText(12));
        QTest::newRow("hold closed by a passing check")
            << QList<QByteArray>{start(0), hold,
                                 line(at(11), "\"action\":\"release\",\"source\":\"health\","
                                              "\"serial\":\"WDG-1\"")}
            << 40 << kBootB << QString();
        QTest::newRow("web reset with client address")
            << QList<QByteArray>{start(0), webReset} << 20 << kBootB
            << QStringLiteral("The computer was reset by watchdog WDG-1 at about %1: reset "
                              "command from the web client 192.0.2.7 (user admin)")
                   .arg(localText(20));
        QTest::newRow("web reset long before the run ended")
            << QList<QByteArray>{start(0), webReset} << 26 << kBootB << QString();
        QTest::newRow("web reset that never reached the board")
            << QList<QByteArray>{start(0), webReset,
                                 line(at(20, 1), "\"action\":\"not_sent\",\"serial\":\"WDG-1\"")}
            << 21 << kBootB << QString();
        QTest::newRow("shut-down, then an orderly stop")
            << QList<QByteArray>{start(0),
                                 line(at(30), "\"action\":\"shut_down\",\"source\":\"window\","
                                              "\"serial\":\"WDG-1\",\"cause\":\"the window\""),
                                 line(at(31), "\"action\":\"stop\"")}
            << -1 << kBootB
            << QStringLiteral("The computer was reset by watchdog WDG-1 at about %1: shut-down "
                              "command from the window")
                   .arg(localText(30));
        QTest::newRow("a hold, then a reset from the tray")
            << QList<QByteArray>{start(0), hold,
                                 line(at(11), "\"action\":\"reset\",\"source\":\"tray\","
                                              "\"serial\":\"WDG-1\",\"cause\":\"the tray\"")}
            << 11 << kBootB
            << QStringLiteral("The computer was reset by watchdog WDG-1 at about %1: reset "
                              "command from the tray")
                   .arg(localText(11));
        // The power went while the release was written: the hold stands.
        QTest::newRow("torn last line")
            << QList<QByteArray>{start(0), hold, "{\"at\":\"" + at(15) + "\",\"action\":\"rel"}
            << 16 << kBootB << held.arg(localText(16));
        QTest::newRow("only the run before counts")
            << QList<QByteArray>{start(0), hold, start(30, kBootB),
                                 line(at(31), "\"action\":\"stop\"")}
            << -1 << QStringLiteral("cccccccc-0000-4000-8000-000000000003") << QString();
        QTest::newRow("nothing recorded") << QList<QByteArray>{} << -1 << kBootB << QString();
    }
    void historyAtStart()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, aliveMinutes);
        QFETCH(QString, bootNow);
        QFETCH(QString, report);
        ResetRecord first = record();
        QVERIFY(writeFile(first.path(), lines.join()));
        if (aliveMinutes >= 0) {
            QVERIFY(writeFile(first.alivePath(), QByteArray()));
            QFile alive(first.alivePath());
            QVERIFY(alive.open(QIODevice::ReadWrite));
            QVERIFY(alive.setFileTime(kT0.addSecs(aliveMinutes * 60),
                                      QFileDevice::FileModificationTime));
        }
        const QDateTime now = kT0.addSecs(3600);

        const std::optional<Entry> found = first.open(bootNow, now);
        QCOMPARE(found ? reportText(*found) : QString(), report);
        QCOMPARE(first.history().lastReset.has_value(), !report.isEmpty());
        if (found) {
            QCOMPARE(reportText(*first.history().lastReset), report);
            QCOMPARE(first.history().recent.last().action, Action::Found);
        }
        // Every line of the file is whole again, a torn one aside.
        const QList<QByteArray> after = readAll(first.path()).split('\n');
        QVERIFY(after.last().isEmpty());
        int whole = 0;
        for (const QByteArray &l : after)
            whole += fromLine(l).has_value();
        QCOMPARE(whole,
                 after.size() - 1 - (QTest::currentDataTag() == QByteArray("torn last line")));

        // Told once: the next start (after another reboot) finds nothing,
        // and the reset is still the last one known.
        ResetRecord second = record();
        QVERIFY(
            !second.open(QStringLiteral("dddddddd-0000-4000-8000-000000000004"), now.addSecs(60)));
        QCOMPARE(second.history().lastReset.has_value(), !report.isEmpty());
    }

    // What one line holds comes back as it was written.
    void lineRoundTrip()
    {
        Entry e;
        e.at = kT0.addMSecs(1234);
        e.action = Action::Found;
        e.source = Source::Web;
        e.serial = QStringLiteral("WDG-\"7\"");
        e.cause = QStringLiteral("reset command from the web client ::1 (user ä\nb)");
        e.about = kT0.addSecs(-60);
        e.trigger = Action::HardReset;
        const QByteArray text = toLine(e);
        QVERIFY(text.endsWith('\n'));
        QCOMPARE(text.count('\n'), 1);
        const std::optional<Entry> back = fromLine(text.trimmed());
        QVERIFY(back);
        QCOMPARE(back->at, e.at);
        QCOMPARE(back->action, e.action);
        QCOMPARE(back->source, e.source);
        QCOMPARE(back->serial, e.serial);
        QCOMPARE(back->cause, e.cause);
        QCOMPARE(back->about, e.about);
        QCOMPARE(back->trigger, e.trigger);
        QVERIFY(!fromLine("{\"at\":\"" + at(1) + "\",\"action\":\"explode\"}"));
        QVERIFY(!fromLine("{\"action\":\"hold\"}"));
        QVERIFY(!fromLine("not json"));
    }

    // The file at its bound: whatever is appended, it stays within 64 KiB;
    // what gives way keeps its count of resets, the last reset stays known,
    // and the next start still finds the run before.
    void fileAtItsBound()
    {
        ResetRecord r = record();
        QByteArray bytes;
        int found = 0;
        for (int run = 0; bytes.size() < 64 * 1024 - 400; ++run) {
            bytes += start(run, QStringLiteral("boot-%1").arg(run));
            bytes += line(at(run, 10), "\"action\":\"computer_reset\",\"source\":\"window\","
                                       "\"serial\":\"WDG-1\",\"cause\":\"reset command from the "
                                       "window\",\"about\":\"" +
                                           at(run, 5) + "\",\"trigger\":\"reset\"");
            ++found;
        }
        bytes += line(at(2000), "\"action\":\"hold\",\"source\":\"health\",\"serial\":\"WDG-1\","
                                "\"cause\":\"memory failed\"");
        QVERIFY(writeFile(r.path(), bytes));
        QVERIFY(r.open(kBootB, kT0.addSecs(200000)));
        for (int i = 0; i < 2000; ++i) {
            Entry e;
            e.at = kT0.addSecs(200000 + i);
            e.action = i % 2 ? Action::Release : Action::Hold;
            e.source = Source::Health;
            e.serial = QStringLiteral("WDG-1");
            e.cause = QString(300, QLatin1Char('x'));
            QVERIFY(r.append(e, false));
            QVERIFY2(QFileInfo(r.path()).size() <= 64 * 1024,
                     qPrintable(QString::number(QFileInfo(r.path()).size())));
        }
        const History h = r.history();
        QCOMPARE(h.resetsBySource.value(Source::Window), quint64(found));
        QCOMPARE(h.resetsBySource.value(Source::Health), quint64(1));
        QVERIFY(h.lastReset);
        QCOMPARE(h.lastReset->cause,
                 QStringLiteral("pings held by the health check (memory failed)"));
        QCOMPARE(h.recent.size(), 10);
        QCOMPARE(h.recent.last().action, Action::Release);

        // The run's Start stayed: its last hold was released, so no reset.
        ResetRecord next = record();
        QVERIFY(!next.open(QStringLiteral("boot-next"), kT0.addSecs(300000)));
        QCOMPARE(next.history().resetsBySource, h.resetsBySource);
    }

    // The reset-loop cap counts the holds that ended in a reset since a time.
    void holdsEndedInReset()
    {
        QByteArray bytes;
        const QByteArray trigger[] = {"hold", "reset", "hold", "hold"};
        for (int i = 0; i < 4; ++i)
            bytes += line(at(i * 10 + 9), "\"action\":\"computer_reset\",\"source\":\"health\","
                                          "\"about\":\"" +
                                              at(i * 10) + "\",\"trigger\":\"" + trigger[i] + '"');
        ResetRecord r = record();
        QVERIFY(writeFile(r.path(), bytes));
        r.open(kBootA, kT0.addSecs(3600));
        QCOMPARE(r.holdsEndedInReset(kT0), 3);
        QCOMPARE(r.holdsEndedInReset(kT0.addSecs(10 * 60)), 2);
        QCOMPARE(r.holdsEndedInReset(kT0.addSecs(31 * 60)), 0);
    }

    // A line whose write stops half-way (a full disk; here the file size
    // limit) stays torn in the file, and the next line is not lost with it:
    // the start after a reboot finds the hold written after the failure.
    void lineAfterAFailedWrite()
    {
        ResetRecord r = record();
        QVERIFY(!r.open(kBootA, kT0));
        const qint64 size = QFileInfo(r.path()).size();
        QVERIFY(size > 0);
        Entry hold;
        hold.at = kT0.addSecs(60);
        hold.action = Action::Hold;
        hold.source = Source::Health;
        hold.serial = QStringLiteral("WDG-1");
        hold.cause = QStringLiteral("memory failed");

        rlimit unlimited{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        rlimit small = unlimited;
        small.rlim_cur = rlim_t(size + 20);
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = r.append(hold);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, handler);
        QVERIFY(!written);
        QCOMPARE(QFileInfo(r.path()).size(), size + 20);

        hold.at = kT0.addSecs(120);
        hold.cause = QStringLiteral("load failed");
        QVERIFY(r.append(hold));

        ResetRecord next = record();
        const std::optional<Entry> found = next.open(kBootB, kT0.addSecs(600));
        QVERIFY(found);
        QVERIFY2(found->cause.contains(QStringLiteral("load failed")), qPrintable(found->cause));
    }

    // A link at the record's name is not followed: the file it names stays
    // as it was, and the record goes on in memory.
    void linkIsLeftAlone()
    {
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(target, "precious\n"));
        ResetRecord r = record();
        QVERIFY(QFile::link(target, r.path()));
        r.open(kBootA, kT0);
        Entry e;
        e.at = kT0;
        e.action = Action::Hold;
        QVERIFY(!r.append(e));
        QCOMPARE(readAll(target), QByteArray("precious\n"));
        QCOMPARE(r.history().recent.size(), 1);
        QFile::remove(target);
    }

    // Without a state folder nothing is written (not into "/" or the
    // current folder).
    void noFolder()
    {
        ResetRecord r{QString()};
        QVERIFY(!r.open(kBootA, kT0));
        Entry e;
        e.at = kT0;
        e.action = Action::Hold;
        QVERIFY(!r.append(e));
        QVERIFY(!QFileInfo::exists(r.path()));
        QVERIFY(!QFileInfo::exists(QString::fromLatin1(ResetRecord::kFileName)));
    }

private:
    ResetRecord record() const { return ResetRecord(dir.path()); }

    QTemporaryDir dir;
};

VARNAK_TEST_MAIN(TestResetRecord)
#include "tst_resetrecord.moc"
