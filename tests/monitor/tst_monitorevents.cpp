// What the monitor core tells beyond its windows: the reset record gets the
// holds and the commands with their causes, a start tells the reset the run
// before ended in (once), the events go out, and the journal's lines reach
// standard error with the priority of what they say.
#include "boardfixture.h"
#include "health/healthguard.h"
#include "journal/qjournal.h"
#include "resets/resetrecord.h"
#include "testmain.h"

#include <QStandardPaths>

using hidsim::Device;
using namespace resets;

Q_DECLARE_METATYPE(resets::Requester)

namespace
{

const QString kSerial = QStringLiteral("SN-EVENTS");

// The diagnostic lines written meanwhile: type, category and text.
class Diagnostics
{
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString text;
    };
    Diagnostics() : previous(qInstallMessageHandler(&Diagnostics::handler)) { current = this; }
    ~Diagnostics()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    // The line with this text; its type is QtFatalMsg when there is none.
    Line find(const QString &text) const
    {
        for (const Line &l : lines)
            if (l.text == text)
                return l;
        return Line{QtFatalMsg, QString(), QString()};
    }
    QList<Line> lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current)
            current->lines << Line{type, QString::fromLatin1(context.category), text};
    }
    static inline Diagnostics *current = nullptr;
    QtMessageHandler previous;
};

QList<Entry> recordLines()
{
    QFile f(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
    QList<Entry> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (const std::optional<Entry> e = fromLine(line))
            out << *e;
    return out;
}

} // namespace

class TestMonitorEvents : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fx.reset();
        QFile::remove(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
        QSettings settings;
        journal = std::make_unique<QJournal>();
        journal->configure(settings);
    }
    void cleanup() { journal.reset(); }

    // Each command that resets the computer is in the record before it goes
    // out, with who asked; the journal keeps its line, standard error says
    // who asked, as a notice; the event names the board and the asker.
    void commandsRecorded_data()
    {
        QTest::addColumn<int>("command"); // 2 reset, 3 hard reset, 4 shut down
        QTest::addColumn<Requester>("by");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("action");

        QTest::newRow("reset from the web")
            << 2 << Requester(Source::Web, "192.0.2.7", "admin") << "System reset"
            << "the web client 192.0.2.7 (user admin)" << int(Action::Reset);
        QTest::newRow("hard reset from the web, no user")
            << 3 << Requester(Source::Web, "2001:db8::1") << "System hard reset"
            << "the web client 2001:db8::1" << int(Action::HardReset);
        QTest::newRow("shut-down from the window")
            << 4 << Requester(Source::Window) << "System shut down"
            << "the window" << int(Action::ShutDown);
        QTest::newRow("reset from the tray") << 2 << Requester(Source::Tray) << "System reset"
                                             << "the tray" << int(Action::Reset);
    }
    void commandsRecorded()
    {
        QFETCH(int, command);
        QFETCH(Requester, by);
        QFETCH(QString, journal);
        QFETCH(QString, cause);
        QFETCH(int, action);
        fx.sim.plug(Device::torva(QStringLiteral("t"), kSerial));
        BoardMonitor m(this->journal.get());
        QVERIFY(BoardFixture::scan(m));
        QSignalSpy events(&m, &BoardMonitor::event);
        QFile::remove(fx.journalPath());
        Diagnostics diagnostics;
        QCOMPARE(BoardFixture::run(m,
                                   [&]() {
                                       if (command == 2)
                                           m.reset(by);
                                       else if (command == 3)
                                           m.hardReset(by);
                                       else
                                           m.shutDown(by);
                                   }),
                 1);
        QCOMPARE(fx.journalLines().value(0), journal);
        const Diagnostics::Line told = diagnostics.find(journal + ", asked by " + cause);
        QCOMPARE(told.type, QtInfoMsg);
        QCOMPARE(told.category, QStringLiteral("varnak.events"));

        const Entry last = recordLines().last();
        QCOMPARE(int(last.action), action);
        QCOMPARE(last.source, by.source);
        QCOMPARE(last.serial, kSerial);
        QCOMPARE(last.cause, cause);
        QCOMPARE(m.resetHistory().recent.last().cause, cause);

        QCOMPARE(events.count(), 1);
        const MonitorEvent e = events.first().at(0).value<MonitorEvent>();
        QCOMPARE(e.kind, MonitorEvent::Command);
        QCOMPARE(e.serial, kSerial);
        QCOMPARE(e.cause, cause);
        QCOMPARE(e.state, QStringLiteral("answering"));
    }

    // A command that never reached the board is marked so: it reset nothing.
    void commandNotSent()
    {
        BoardMonitor m(journal.get());
        QVERIFY(BoardFixture::scan(m));
        QCOMPARE(BoardFixture::run(m, [&]() { m.reset(Source::Window); }), 0);
        const QList<Entry> lines = recordLines();
        QCOMPARE(lines.at(lines.size() - 2).action, Action::Reset);
        QCOMPARE(lines.last().action, Action::NotSent);
    }

    // A hold is recorded with the failed check and what it found; the
    // release closes it. Both are events.
    void holdAndRelease()
    {
        QTemporaryDir dir;
        const QString flag = dir.filePath("healthy");
        QSettings settings;
        settings.setValue("Health/Interval", 0.1);
        settings.setValue("Health/Failures", 2);
        settings.setValue("Health/StartDelay", 0); // no grace after the start here
        settings.setValue("Health/Command", QStringLiteral("test -e \"%1\"").arg(flag));
        fx.sim.plug(Device::torva(QStringLiteral("t"), kSerial));
        BoardMonitor m(journal.get());
        m.setPollInterval(100);
        QSignalSpy events(&m, &BoardMonitor::event);
        QVERIFY(BoardFixture::scan(m, true));
        QTRY_VERIFY_WITH_TIMEOUT(m.pingsHeld(), 10000);
        Entry hold = recordLines().last();
        QCOMPARE(hold.action, Action::Hold);
        QCOMPARE(hold.source, Source::Health);
        QCOMPARE(hold.serial, kSerial);
        QCOMPARE(hold.cause,
                 QStringLiteral("command failed: \"test -e \"%1\"\" exited with 1").arg(flag));

        QFile touch(flag);
        QVERIFY(touch.open(QIODevice::WriteOnly));
        touch.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m.pingsHeld(), 10000);
        QCOMPARE(recordLines().last().action, Action::Release);
        QList<MonitorEvent::Kind> kinds;
        for (const QList<QVariant> &e : events)
            kinds << e.at(0).value<MonitorEvent>().kind;
        QCOMPARE(kinds.count(MonitorEvent::Hold), 1);
        QCOMPARE(kinds.count(MonitorEvent::Release), 1);
        QVERIFY(kinds.indexOf(MonitorEvent::Hold) < kinds.indexOf(MonitorEvent::Release));
        settings.remove("Health");
    }

    // The board's state changes reach standard error with their priority:
    // not answering is an error, answering again a notice, a board found is
    // routine; the journal keeps its lines.
    void stateChangesOnStandardError()
    {
        Diagnostics diagnostics;
        fx.sim.plug(Device::torva(QStringLiteral("t"), kSerial));
        BoardMonitor m(journal.get());
        QSignalSpy events(&m, &BoardMonitor::event);
        QVERIFY(BoardFixture::scan(m));
        Device failing = Device::torva(QStringLiteral("t"), kSerial);
        failing.faults.writeResult = 1; // a command report that does not go out
        fx.sim.plug(failing);
        for (int i = 0; i < 3; ++i) // three failed pings in a row
            QCOMPARE(BoardFixture::ping(m), 0);
        QVERIFY(m.isLost());
        fx.sim.plug(Device::torva(QStringLiteral("t"), kSerial));
        QCOMPARE(BoardFixture::ping(m), 1);

        const QString lost = "Watchdog " + kSerial + " not answering";
        const QString again = "Watchdog " + kSerial + " answers again";
        const QString detected = "Detected watchdog " + kSerial;
        QCOMPARE(fx.journalLines(), (QStringList{detected, lost, again}));
        QCOMPARE(diagnostics.find(lost).type, QtCriticalMsg);
        QCOMPARE(diagnostics.find(lost).category, QStringLiteral("varnak.events"));
        QCOMPARE(diagnostics.find(again).type, QtInfoMsg);
        QCOMPARE(diagnostics.find(again).category, QStringLiteral("varnak.events"));
        QCOMPARE(diagnostics.find(detected).type, QtInfoMsg);
        QCOMPARE(diagnostics.find(detected).category, QStringLiteral("varnak.monitor"));
        // The failed ping names its board, once: the two after it within a
        // minute are held back.
        QCOMPARE(diagnostics.find("WDG cmd returned error (watchdog " + kSerial + ")").type,
                 QtWarningMsg);
        int failedLines = 0;
        for (const Diagnostics::Line &l : diagnostics.lines)
            failedLines += l.text.startsWith(QLatin1String("WDG cmd returned error"));
        QCOMPARE(failedLines, 1);

        QCOMPARE(events.count(), 2);
        const MonitorEvent down = events.at(0).at(0).value<MonitorEvent>();
        const MonitorEvent up = events.at(1).at(0).value<MonitorEvent>();
        QCOMPARE(down.kind, MonitorEvent::Board);
        QCOMPARE(down.state, QStringLiteral("not_answering"));
        QCOMPARE(down.text, lost);
        QCOMPARE(up.state, QStringLiteral("answering"));
        QCOMPARE(up.text, again);
    }

    // A start after a reset tells it once: the journal, a warning, an event,
    // the history; the start after that tells nothing.
    void resetFoundAtStart()
    {
        QDir().mkpath(ResetRecord::stateFolder());
        QFile record(ResetRecord::stateFolder() + QStringLiteral("/resets.jsonl"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        const QDateTime held = QDateTime::currentDateTimeUtc().addSecs(-600);
        Entry start;
        start.at = held.addSecs(-60);
        start.boot = QStringLiteral("another-boot");
        Entry hold;
        hold.at = held;
        hold.action = Action::Hold;
        hold.source = Source::Health;
        hold.serial = kSerial;
        hold.cause = QStringLiteral("memory failed: 12 MiB available, at least 256 MiB");
        record.write(toLine(start) + toLine(hold));
        record.close();
        QFile::remove(ResetRecord::stateFolder() + QStringLiteral("/resets.alive"));

        Diagnostics diagnostics;
        const QString report =
            QStringLiteral("The computer was reset by watchdog %1 at about %2: pings held by the "
                           "health check (memory failed: 12 MiB available, at least 256 MiB)")
                .arg(kSerial, held.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
        {
            BoardMonitor m(journal.get());
            QSignalSpy events(&m, &BoardMonitor::event);
            QVERIFY(BoardFixture::scan(m));
            QCOMPARE(fx.journalLines().value(0), report);
            QCOMPARE(diagnostics.find(report).type, QtWarningMsg);
            QCOMPARE(diagnostics.find(report).category, QStringLiteral("varnak.events"));
            QCOMPARE(events.count(), 1);
            const MonitorEvent e = events.first().at(0).value<MonitorEvent>();
            QCOMPARE(e.kind, MonitorEvent::Reset);
            QCOMPARE(e.text, report);
            QVERIFY(m.resetHistory().lastReset);
            QCOMPARE(m.resetHistory().resetsBySource.value(Source::Health), quint64(1));
        }
        QFile::remove(fx.journalPath());
        BoardMonitor again(journal.get());
        QVERIFY(BoardFixture::scan(again));
        QVERIFY(!fx.journalLines().join('\n').contains("The computer was reset"));
        QCOMPARE(again.resetHistory().resetsBySource.value(Source::Health), quint64(1));
    }

private:
    BoardFixture fx;
    std::unique_ptr<QJournal> journal;
};

VARNAK_TEST_MAIN(TestMonitorEvents)
#include "tst_monitorevents.moc"
