/*
 * Checks how BoardPresenter turns a WatchdogSnapshot into a BoardView and into the text of each
 * face (window status line, tray tooltip, systemd status, page warning), and a BoardEvent into a
 * journal line and a tray notice. Helpers build the snapshots: answering() gives a healthy board,
 * inTrouble() derives a troubled one from it, and noBoard() gives a search that found nothing. The
 * fixed date kToday is passed as today, so times on that date print as clock times and others with
 * their date, while kPageTime fixes the page's time format. varnakInitResources() is called in
 * initTestCase() before the other slots, and russian() loads its translation from the ":/lang"
 * resource path for its own duration only.
 */
#include "resources/varnakresources.h"
#include "status/boardpresenter.h"

#include "testmain.h"

#include <QTranslator>
#include <QtTest>

// Lets snapshots travel through the QTest data columns.
Q_DECLARE_METATYPE(WatchdogSnapshot)

namespace
{

// Passed as today to statusLine and trayToolTip. A last reply on this date prints as hh:mm:ss, one
// on an earlier day as yyyy-MM-dd hh:mm:ss, as the three-failed-pings row shows.
const QDate kToday(2026, 12, 17);
// Format handed to pageWarning, hence the dotted dates in the expected page lines.
const QString kPageTime = QStringLiteral("yyyy.MM.dd hh:mm:ss");

// A Torva board that answered at 10:11:12 today, CH1 only (the status line
// is then one short line: "CH1: 7").
WatchdogSnapshot answering()
{
    WatchdogSnapshot s;
    s.serial = QStringLiteral("SN-A");
    s.model = QStringLiteral("Torva");
    s.version = QStringLiteral("1.2U 0123456789A");
    // Every "since" text in the rows built from this helper quotes this time, 10:11:12 on kToday.
    s.lastReply = QDateTime(kToday, QTime(10, 11, 12));
    // With reported set to false, the page warning drops its time, as in the never-answered row.
    s.reported = true;
    s.channels.ch1State = 7;
    s.searched = true;
    s.identified = true;
    // statusShown is what lets the status line read "CH1: 7". Rows that clear it expect an empty
    // status line unless a trouble text replaces it.
    s.statusShown = true;
    return s;
}

WatchdogSnapshot inTrouble(BoardTrouble trouble)
{
    WatchdogSnapshot s = answering();
    s.trouble = trouble;
    s.troubleSerial = s.serial;
    // The channel line is hidden, so the trouble rows show only their trouble text.
    s.statusShown = false;
    if (trouble == BoardTrouble::UnknownModel || trouble == BoardTrouble::NoVersionReport ||
        trouble == BoardTrouble::Denied || trouble == BoardTrouble::Unreachable) {
        // Identified anew and found wanting: not a pinged board.
        s.identified = false;
        s.model = QStringLiteral("???");
    }
    return s;
}

WatchdogSnapshot noBoard()
{
    // A finished search with no board: there is no serial, and the 09:00 last reply is quoted only
    // by the unplugged row.
    WatchdogSnapshot s;
    s.searched = true;
    s.lastReply = QDateTime(kToday, QTime(9, 0, 0));
    return s;
}

} // namespace

// Every state of the board, and what each face says of it: no face decides
// or words the state by itself.
class TestBoardPresenter : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots; russian() relies on the ":/lang" resource being loadable.
    void initTestCase() { varnakInitResources(); }

    void faces_data()
    {
        // The columns carry the expected BoardView fields, with the enums as int, and the four
        // texts. An empty tooltip column means the bare "varnak".
        QTest::addColumn<WatchdogSnapshot>("snapshot");
        QTest::addColumn<int>("condition");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<int>("tray");
        QTest::addColumn<QString>("status");  // the window's status line
        QTest::addColumn<QString>("tooltip"); // the tray's, after "varnak\n"
        QTest::addColumn<QString>("service"); // systemd's STATUS=
        QTest::addColumn<QString>("page");    // the page's warning line

        const int normal = int(TrayPicture::Normal);
        const int silent = int(TrayPicture::NotAnswering);
        const int none = int(TrayPicture::NoBoard);

        // A default snapshot, not yet searched: no alarm and no window or tray text, yet the
        // service status already says that no board was found.
        WatchdogSnapshot starting;
        QTest::newRow("before the first search")
            << starting << int(BoardCondition::Starting) << false << false << normal << ""
            << ""
            << "No watchdog board found"
            << "Watchdog not answering";
        // hidAvailable set to false outranks the no-board state: the condition is HidFailed, the
        // alarm is raised, and the window and tray text stay empty.
        WatchdogSnapshot hid = noBoard();
        hid.hidAvailable = false;
        QTest::newRow("HID layer failed")
            << hid << int(BoardCondition::HidFailed) << false << true << none << ""
            << ""
            << "The HID layer cannot be initialised"
            << "Watchdog not answering";
        QTest::newRow("no board") << noBoard() << int(BoardCondition::NoBoard) << false << true
                                  << none << "No watchdog found"
                                  << "No watchdog found"
                                  << "No watchdog board found"
                                  << "Watchdog not answering";
        // The board that was watched is gone: when it last answered.
        WatchdogSnapshot gone = noBoard();
        // Vanished with reported set to true adds a "not answering since" line from lastReply to
        // the status line and the page, while the condition stays NoBoard.
        gone.trouble = BoardTrouble::Vanished;
        gone.troubleSerial = QStringLiteral("SN-A");
        gone.reported = true;
        QTest::newRow("unplugged") << gone << int(BoardCondition::NoBoard) << false << true << none
                                   << "No watchdog found\nNot answering since 09:00:00"
                                   << "No watchdog found"
                                   << "No watchdog board found"
                                   << "Watchdog not answering since 2026.12.17 09:00:00";
        // A board that answers but is not yet identified is not counted as answering and raises no
        // alarm; the page still quotes its last reply.
        WatchdogSnapshot identifying = answering();
        identifying.identified = false;
        identifying.statusShown = false;
        QTest::newRow("being identified")
            << identifying << int(BoardCondition::Identifying) << false << false << normal << ""
            << "Watchdog SN-A"
            << "Identifying SN-A"
            << "Watchdog not answering since 2026.12.17 10:11:12";
        QTest::newRow("answering")
            << answering() << int(BoardCondition::Answering) << true << false << normal << "CH1: 7"
            << "Torva SN-A: answering"
            << "Torva SN-A answers"
            << "";
        // Two failures in a row keep the board answering with no alarm. The next row, at three
        // failures with FailedPings, turns it to NotAnswering.
        WatchdogSnapshot twoFailed = answering();
        twoFailed.failedInRow = 2;
        twoFailed.statusShown = false;
        QTest::newRow("two failed pings: still answering")
            << twoFailed << int(BoardCondition::Answering) << true << false << normal << ""
            << "Torva SN-A: answering"
            << "Torva SN-A answers"
            << "";
        WatchdogSnapshot failed = inTrouble(BoardTrouble::FailedPings);
        failed.failedInRow = 3;
        // A last reply on the day before kToday makes the status line and the tooltip print the
        // full date.
        failed.lastReply = QDateTime(kToday.addDays(-1), QTime(23, 59, 58));
        QTest::newRow("three failed pings")
            << failed << int(BoardCondition::NotAnswering) << false << true << silent
            << "Not answering since 2026-12-16 23:59:58"
            << "Watchdog SN-A: not answering since 2026-12-16 23:59:58"
            << "Torva SN-A does not answer"
            << "Watchdog not answering since 2026.12.16 23:59:58 (failed pings in a row: 3)";
        // Unreachable and never reported: the window and tray still quote 10:11:12, the page gives
        // no time, and the service text names only the serial.
        WatchdogSnapshot closed = inTrouble(BoardTrouble::Unreachable);
        closed.reported = false;
        QTest::newRow("cannot be opened, never answered")
            << closed << int(BoardCondition::NotAnswering) << false << true << silent
            << "Not answering since 10:11:12"
            << "Watchdog SN-A: not answering since 10:11:12"
            << "SN-A does not answer"
            << "Watchdog not answering";
        // Denied gets its own condition, NoPermission, and the window points to the README.
        QTest::newRow("no permission")
            << inTrouble(BoardTrouble::Denied) << int(BoardCondition::NoPermission) << false << true
            << silent
            << "No permission to open the watchdog:\nsee \"Device permissions\" in the README"
            << "Watchdog SN-A: no permission to open it"
            << "No permission to open SN-A"
            << "No permission to open the watchdog";
        // Listed and opened, but not pinged: never answering anywhere.
        QTest::newRow("unknown model")
            << inTrouble(BoardTrouble::UnknownModel) << int(BoardCondition::NotPinged) << false
            << true << silent << "Not pinged: the model of this watchdog is unknown"
            << "Watchdog SN-A: not pinged (unknown model)"
            << "SN-A is not pinged: unknown model"
            << "Watchdog not pinged: unknown model";
        QTest::newRow("no version report")
            << inTrouble(BoardTrouble::NoVersionReport) << int(BoardCondition::NotPinged) << false
            << true << silent << "Not pinged: the watchdog does not answer its version report"
            << "Watchdog SN-A: not pinged (no answer to its version report)"
            << "SN-A is not pinged: no answer to its version report"
            << "Watchdog not pinged: no answer to its version report";
        // Held on purpose: the board still answers, and every face says
        // that the pings are held.
        WatchdogSnapshot held = answering();
        // Held pings raise the alarm even while the board answers. Every face except the page gets
        // the held note.
        held.pingsHeld = true;
        QTest::newRow("answering, pings held")
            << held << int(BoardCondition::Answering) << true << true << normal
            << "CH1: 7\nPings held by the health check"
            << "Torva SN-A: answering\nPings held by the health check"
            << "Torva SN-A answers; pings held by the health check"
            << "";
        // Held with no board: the note is added to the no-board texts, and the page keeps its
        // plain warning.
        WatchdogSnapshot heldNone = noBoard();
        heldNone.pingsHeld = true;
        QTest::newRow("no board, pings held")
            << heldNone << int(BoardCondition::NoBoard) << false << true << none
            << "No watchdog found\nPings held by the health check"
            << "No watchdog found\nPings held by the health check"
            << "No watchdog board found; pings held by the health check"
            << "Watchdog not answering";
    }
    void faces()
    {
        QFETCH(WatchdogSnapshot, snapshot);
        QFETCH(int, condition);
        QFETCH(bool, answering);
        QFETCH(bool, alarm);
        QFETCH(int, tray);
        QFETCH(QString, status);
        QFETCH(QString, tooltip);
        QFETCH(QString, service);
        QFETCH(QString, page);

        // present() decides the condition, the flags and the picture. answering() called on its
        // own must agree with it, and pingsHeld is passed through from the snapshot.
        const BoardView v = BoardPresenter::present(snapshot);
        QCOMPARE(int(v.condition), condition);
        QCOMPARE(v.answering, answering);
        QCOMPARE(BoardPresenter::answering(snapshot), answering);
        QCOMPARE(v.alarm, alarm);
        QCOMPARE(int(v.trayPicture), tray);
        QCOMPARE(v.pingsHeld, snapshot.pingsHeld);
        QCOMPARE(BoardPresenter::statusLine(snapshot, kToday), status);
        // The tooltip always starts with "varnak"; a row's text is added after a newline only when
        // it is not empty.
        QCOMPARE(BoardPresenter::trayToolTip(snapshot, kToday),
                 tooltip.isEmpty() ? QStringLiteral("varnak") : "varnak\n" + tooltip);
        QCOMPARE(BoardPresenter::serviceStatus(snapshot), service);
        QCOMPARE(BoardPresenter::pageWarning(snapshot, kPageTime), page);
    }

    // The journal line and the tray message of each change the core tells.
    void events_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("trouble");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("severity");

        // Every trouble is reported as a Lost event with a Warning notice, except Denied, which
        // has its own kind and a Critical notice. AnswersAgain carries no trouble and an
        // Information notice.
        const int lost = BoardEvent::Lost;
        const int warning = BoardNotice::Warning;
        QTest::newRow("three failed pings")
            << lost << int(BoardTrouble::FailedPings) << "Watchdog SN-A not answering"
            << "Watchdog not answering"
            << "The watchdog SN-A did not answer 3 pings in a row." << warning;
        QTest::newRow("unplugged")
            << lost << int(BoardTrouble::Vanished) << "Watchdog SN-A not answering"
            << "Watchdog not answering"
            << "The watchdog SN-A is no longer connected." << warning;
        QTest::newRow("cannot be opened")
            << lost << int(BoardTrouble::Unreachable) << "Watchdog SN-A not answering"
            << "Watchdog not answering"
            << "The watchdog SN-A cannot be opened." << warning;
        QTest::newRow("unknown model")
            << lost << int(BoardTrouble::UnknownModel)
            << "Watchdog SN-A is not pinged: its model is unknown (version 1.2X 0123456789A)"
            << "Watchdog not pinged"
            << "The watchdog SN-A reports a model this version of varnak does not know (version "
               "1.2X 0123456789A): it is not pinged."
            << warning;
        QTest::newRow("no version report")
            << lost << int(BoardTrouble::NoVersionReport)
            << "Watchdog SN-A is not pinged: it does not answer its version report"
            << "Watchdog not pinged"
            << "The watchdog SN-A does not answer its version report: it is not pinged." << warning;
        QTest::newRow("no permission")
            << int(BoardEvent::Denied) << int(BoardTrouble::Denied)
            << "No permission to open watchdog SN-A: see \"Device permissions\" in the README"
            << "No permission for the watchdog"
            << "The watchdog SN-A cannot be opened: no permission on its device node. See "
               "\"Device permissions\" in the README."
            << int(BoardNotice::Critical);
        QTest::newRow("answers again")
            << int(BoardEvent::AnswersAgain) << int(BoardTrouble::None)
            << "Watchdog SN-A answers again"
            << "Watchdog answers again"
            << "The watchdog SN-A answers again." << int(BoardNotice::Information);
    }
    void events()
    {
        QFETCH(int, kind);
        QFETCH(int, trouble);
        QFETCH(QString, journal);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, severity);
        BoardEvent e;
        e.kind = BoardEvent::Kind(kind);
        e.trouble = BoardTrouble(trouble);
        e.serial = QStringLiteral("SN-A");
        // The same fields serve every row: the count 3 appears in the failed-pings text, and the
        // version appears only in the unknown-model texts.
        e.failedPings = 3;
        e.version = QStringLiteral("1.2X 0123456789A");
        QCOMPARE(BoardPresenter::journalLine(e), journal);
        const BoardNotice n = BoardPresenter::notice(e);
        QCOMPARE(n.title, title);
        QCOMPARE(n.text, text);
        QCOMPARE(int(n.severity), severity);
    }

    // In Russian, each face speaks Russian, the new states included.
    void russian_data()
    {
        QTest::addColumn<WatchdogSnapshot>("snapshot");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("page");
        // lastReply stays on kToday here, so the Russian texts quote only 10:11:12.
        WatchdogSnapshot failed = inTrouble(BoardTrouble::FailedPings);
        failed.failedInRow = 3;
        QTest::newRow("three failed pings")
            << failed << QString::fromUtf8("Не отвечает с 10:11:12")
            << QString::fromUtf8("Сторожевой таймер SN-A: не отвечает с 10:11:12")
            << QString::fromUtf8("Torva SN-A не отвечает")
            << QString::fromUtf8("Сторожевой таймер не отвечает с 2026.12.17 10:11:12 "
                                 "(неудачных пингов подряд: 3)");
        QTest::newRow("unknown model")
            << inTrouble(BoardTrouble::UnknownModel)
            << QString::fromUtf8("Не опрашивается: модель этого сторожевого таймера неизвестна")
            << QString::fromUtf8("Сторожевой таймер SN-A: не опрашивается (неизвестная модель)")
            << QString::fromUtf8("SN-A не опрашивается: неизвестная модель")
            << QString::fromUtf8("Сторожевой таймер не опрашивается: неизвестная модель");
        QTest::newRow("no version report")
            << inTrouble(BoardTrouble::NoVersionReport)
            << QString::fromUtf8("Не опрашивается: сторожевой таймер не отвечает на запрос версии")
            << QString::fromUtf8(
                   "Сторожевой таймер SN-A: не опрашивается (нет ответа на запрос версии)")
            << QString::fromUtf8("SN-A не опрашивается: нет ответа на запрос версии")
            << QString::fromUtf8("Сторожевой таймер не опрашивается: нет ответа на запрос версии");
        // statusShown is left true, unlike the English identifying row, so the status line shows
        // the translated channel line "К1: 7".
        WatchdogSnapshot identifying = answering();
        identifying.identified = false;
        QTest::newRow("being identified")
            << identifying << QString::fromUtf8("К1: 7")
            << QString::fromUtf8("Сторожевой таймер SN-A") << QString::fromUtf8("Опознаётся SN-A")
            << QString::fromUtf8("Сторожевой таймер не отвечает с 2026.12.17 10:11:12");
    }
    void russian()
    {
        QFETCH(WatchdogSnapshot, snapshot);
        QFETCH(QString, status);
        QFETCH(QString, tooltip);
        QFETCH(QString, service);
        QFETCH(QString, page);
        QTranslator russian;
        // A failed load stops the row before any text is compared.
        QVERIFY(russian.load(QStringLiteral(":/lang/varnak_ru.qm")));
        // Installed for this slot only and removed at its end, so that the other slots compare
        // against the English texts.
        QCoreApplication::installTranslator(&russian);
        QCOMPARE(BoardPresenter::statusLine(snapshot, kToday), status);
        QCOMPARE(BoardPresenter::trayToolTip(snapshot, kToday), "varnak\n" + tooltip);
        QCOMPARE(BoardPresenter::serviceStatus(snapshot), service);
        QCOMPARE(BoardPresenter::pageWarning(snapshot, kPageTime), page);
        QCoreApplication::removeTranslator(&russian);
    }
};

VARNAK_TEST_MAIN(TestBoardPresenter)
#include "tst_boardpresenter.moc"
