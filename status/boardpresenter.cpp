/*
 * Turns the monitor core's WatchdogSnapshot into one BoardView and into the words each face shows.
 * present() decides the condition through a fixed order of checks. statusLine, trayToolTip,
 * serviceStatus and pageWarning each call it and word only the condition it returns, so two faces
 * cannot disagree about the state. journalLine and notice word a BoardEvent instead and never look
 * at a snapshot. The four small classes hold no data; each only lends tr() a translation context,
 * so a face's strings keep the context they are translated under.
 */
#include "status/boardpresenter.h"

#include "status/channeltext.h"

#include <QCoreApplication>

namespace
{

// The words keep the translation context of the face that has always shown
// them, so every face speaks the interface language as before.
class WindowWords
{
    Q_DECLARE_TR_FUNCTIONS(Varnak)
};
class ServiceWords
{
    Q_DECLARE_TR_FUNCTIONS(ServiceNotifier)
};
class PageWords
{
    Q_DECLARE_TR_FUNCTIONS(StatusPage)
};
class JournalWords
{
    Q_DECLARE_TR_FUNCTIONS(BoardMonitor)
};

} // namespace

// The checks run in order, and the first that matches wins. A HID failure beats everything, then
// the first search, then whether any serial is listed. Only a listed board looks at its trouble.
// For example, hidAvailable false with a listed serial and FailedPings still gives HidFailed.
BoardView BoardPresenter::present(const WatchdogSnapshot &s)
{
    BoardView v;
    v.trouble = s.trouble;
    v.pingsHeld = s.pingsHeld;
    // A board that is gone has an empty serial, and troubleSerial still names it, so a face can
    // say which board was lost.
    v.serial = s.serial.isEmpty() ? s.troubleSerial : s.serial;
    if (!s.hidAvailable) {
        v.condition = BoardCondition::HidFailed;
    } else if (!s.searched) {
        v.condition = BoardCondition::Starting;
    } else if (s.serial.isEmpty()) {
        v.condition = BoardCondition::NoBoard;
    } else {
        // This switch has no default, so a trouble value that no case matches leaves condition at
        // the BoardView default, Starting.
        switch (s.trouble) {
        case BoardTrouble::None:
            v.condition = s.identified ? BoardCondition::Answering : BoardCondition::Identifying;
            break;
        case BoardTrouble::Denied:
            v.condition = BoardCondition::NoPermission;
            break;
        case BoardTrouble::UnknownModel:
        case BoardTrouble::NoVersionReport:
            v.condition = BoardCondition::NotPinged;
            break;
        case BoardTrouble::FailedPings:
        case BoardTrouble::Vanished:
        case BoardTrouble::Unreachable:
            v.condition = BoardCondition::NotAnswering;
            break;
        }
    }
    v.answering = v.condition == BoardCondition::Answering;
    // since is set only for a board that is not answering, or for a board that was watched and has
    // gone (NoBoard with trouble). Otherwise it stays invalid, which statusLine tests before it
    // adds the time.
    if (v.condition == BoardCondition::NotAnswering ||
        (v.condition == BoardCondition::NoBoard && s.trouble != BoardTrouble::None))
        v.since = s.lastReply;
    // The healthy conditions raise the alarm only while pings are held. Every other condition
    // always raises it. HidFailed shares the NoBoard tray picture because then there is nothing to
    // watch.
    switch (v.condition) {
    case BoardCondition::Starting:
    case BoardCondition::Identifying:
    case BoardCondition::Answering:
        v.alarm = s.pingsHeld;
        v.trayPicture = TrayPicture::Normal;
        break;
    case BoardCondition::HidFailed:
    case BoardCondition::NoBoard:
        v.alarm = true;
        v.trayPicture = TrayPicture::NoBoard;
        break;
    case BoardCondition::NotAnswering:
    case BoardCondition::NoPermission:
    case BoardCondition::NotPinged:
        v.alarm = true;
        v.trayPicture = TrayPicture::NotAnswering;
        break;
    }
    return v;
}

// An invalid time gives an empty string. Otherwise a time on today shows only as "HH:mm:ss", and
// any other day gets the date in front in year-month-day order.
QString BoardPresenter::answerTime(const QDateTime &at, const QDate &today)
{
    if (!at.isValid())
        return QString();
    return at.date() == today ? at.toString(QStringLiteral("HH:mm:ss"))
                              : at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Starting and HidFailed leave the text empty. Identifying and Answering show the channel label
// only while s.statusShown is set, otherwise also nothing. In every case the held-pings line may
// still follow.
QString BoardPresenter::statusLine(const WatchdogSnapshot &s, const QDate &today)
{
    const BoardView v = present(s);
    // Made only for the states that show it: the date of a time costs a
    // look at the time zone, and this runs at every exchange.
    const auto since = [&]() {
        return WindowWords::tr("Not answering since %1").arg(answerTime(v.since, today));
    };
    QString text;
    switch (v.condition) {
    case BoardCondition::Starting:
    case BoardCondition::HidFailed:
        break;
    case BoardCondition::NoBoard:
        // The board that was watched is gone: when it last answered.
        text = WindowWords::tr("No watchdog found");
        // A NoBoard with no trouble has an invalid since, so only the headline shows. A lost board
        // adds when it last answered on a second line.
        if (v.since.isValid())
            text += QLatin1Char('\n') + since();
        break;
    case BoardCondition::NoPermission:
        text = WindowWords::tr(
            "No permission to open the watchdog:\nsee \"Device permissions\" in the README");
        break;
    case BoardCondition::NotAnswering:
        text = since();
        break;
    case BoardCondition::NotPinged:
        text = v.trouble == BoardTrouble::UnknownModel
                   ? WindowWords::tr("Not pinged: the model of this watchdog is unknown")
                   : WindowWords::tr("Not pinged: the watchdog does not answer its version report");
        break;
    case BoardCondition::Identifying:
    case BoardCondition::Answering:
        if (s.statusShown)
            text = ChannelText::label(s.channels);
        break;
    }
    // The newline is added only after existing text, so a Starting status with pings held shows
    // that single line.
    if (v.pingsHeld)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
                WindowWords::tr("Pings held by the health check");
    return text;
}

// The translated program name always comes first, and the state follows on its own line only when
// there is one. board is v.serial, so it also names a lost board. Only Answering adds the model in
// front of it.
QString BoardPresenter::trayToolTip(const WatchdogSnapshot &s, const QDate &today)
{
    const BoardView v = present(s);
    const QString board = v.serial;
    QString state;
    switch (v.condition) {
    case BoardCondition::Starting:
    case BoardCondition::HidFailed:
        break;
    case BoardCondition::NoBoard:
        state = WindowWords::tr("No watchdog found");
        break;
    case BoardCondition::NoPermission:
        state = WindowWords::tr("Watchdog %1: no permission to open it").arg(board);
        break;
    case BoardCondition::NotAnswering:
        state = WindowWords::tr("Watchdog %1: not answering since %2")
                    .arg(board, answerTime(v.since, today));
        break;
    case BoardCondition::NotPinged:
        state = v.trouble == BoardTrouble::UnknownModel
                    ? WindowWords::tr("Watchdog %1: not pinged (unknown model)").arg(board)
                    : WindowWords::tr("Watchdog %1: not pinged (no answer to its version report)")
                          .arg(board);
        break;
    case BoardCondition::Identifying:
        state = WindowWords::tr("Watchdog %1").arg(board);
        break;
    case BoardCondition::Answering:
        state = WindowWords::tr("%1 %2: answering").arg(s.model, board);
        break;
    }
    if (v.pingsHeld)
        state += QLatin1Char('\n') + WindowWords::tr("Pings held by the health check");
    const QString name = WindowWords::tr("varnak");
    return state.isEmpty() ? name : name + QLatin1Char('\n') + state;
}

// HidFailed returns early, so it never gets the held-pings suffix. Starting and NoBoard share one
// text. The model goes before the serial only once the board is identified, for example "model
// serial answers".
QString BoardPresenter::serviceStatus(const WatchdogSnapshot &s)
{
    const BoardView v = present(s);
    QString text;
    const QString board = s.identified ? QStringLiteral("%1 %2").arg(s.model, s.serial) : s.serial;
    switch (v.condition) {
    case BoardCondition::HidFailed:
        return ServiceWords::tr("The HID layer cannot be initialised");
    case BoardCondition::Starting:
    case BoardCondition::NoBoard:
        text = ServiceWords::tr("No watchdog board found");
        break;
    case BoardCondition::Identifying:
        text = ServiceWords::tr("Identifying %1").arg(board);
        break;
    case BoardCondition::Answering:
        text = ServiceWords::tr("%1 answers").arg(board);
        break;
    case BoardCondition::NotAnswering:
        text = ServiceWords::tr("%1 does not answer").arg(board);
        break;
    case BoardCondition::NoPermission:
        text = ServiceWords::tr("No permission to open %1").arg(board);
        break;
    case BoardCondition::NotPinged:
        text =
            v.trouble == BoardTrouble::UnknownModel
                ? ServiceWords::tr("%1 is not pinged: unknown model").arg(board)
                : ServiceWords::tr("%1 is not pinged: no answer to its version report").arg(board);
        break;
    }
    return v.pingsHeld ? text + ServiceWords::tr("; pings held by the health check") : text;
}

// NoPermission and NotPinged have their own words. Every other non-answering condition, including
// Starting, HidFailed, NoBoard and Identifying, falls to the default "not answering" text. That
// text gets the last reply, formatted with the page's timeFormat, only when s.reported is set.
QString BoardPresenter::pageWarning(const WatchdogSnapshot &s, const QString &timeFormat)
{
    const BoardView v = present(s);
    if (v.answering)
        return QString();
    QString text;
    switch (v.condition) {
    case BoardCondition::NoPermission:
        text = PageWords::tr("No permission to open the watchdog");
        break;
    case BoardCondition::NotPinged:
        text = v.trouble == BoardTrouble::UnknownModel
                   ? PageWords::tr("Watchdog not pinged: unknown model")
                   : PageWords::tr("Watchdog not pinged: no answer to its version report");
        break;
    default:
        text = s.reported ? PageWords::tr("Watchdog not answering since %1")
                                .arg(s.lastReply.toString(timeFormat))
                          : PageWords::tr("Watchdog not answering");
        break;
    }
    // The count is appended to any of the texts above. For example, failedInRow 3 adds " (failed
    // pings in a row: 3)".
    if (s.failedInRow > 0)
        text += QLatin1String(" (") +
                PageWords::tr("failed pings in a row: %1").arg(s.failedInRow) + QLatin1Char(')');
    return text;
}

// The event kind is checked first, and only Lost goes on to the trouble switch. Any trouble
// without its own case, such as failed pings or a vanished board, gives the plain not-answering
// line.
QString BoardPresenter::journalLine(const BoardEvent &e)
{
    switch (e.kind) {
    case BoardEvent::AnswersAgain:
        return JournalWords::tr("Watchdog %1 answers again").arg(e.serial);
    case BoardEvent::Denied:
        return JournalWords::tr(
                   "No permission to open watchdog %1: see \"Device permissions\" in the README")
            .arg(e.serial);
    case BoardEvent::Lost:
        break;
    }
    switch (e.trouble) {
    case BoardTrouble::UnknownModel:
        return JournalWords::tr("Watchdog %1 is not pinged: its model is unknown (version %2)")
            .arg(e.serial, e.version);
    case BoardTrouble::NoVersionReport:
        return JournalWords::tr("Watchdog %1 is not pinged: it does not answer its version report")
            .arg(e.serial);
    default:
        return JournalWords::tr("Watchdog %1 not answering").arg(e.serial);
    }
}

// The severity is Information for AnswersAgain and Critical for Denied. A Lost event keeps the
// default Warning. Its title stays "Watchdog not answering" unless a not-pinged trouble replaces
// it.
BoardNotice BoardPresenter::notice(const BoardEvent &e)
{
    BoardNotice n;
    switch (e.kind) {
    case BoardEvent::AnswersAgain:
        n.title = WindowWords::tr("Watchdog answers again");
        n.text = WindowWords::tr("The watchdog %1 answers again.").arg(e.serial);
        n.severity = BoardNotice::Information;
        return n;
    case BoardEvent::Denied:
        n.title = WindowWords::tr("No permission for the watchdog");
        n.text = WindowWords::tr("The watchdog %1 cannot be opened: no permission on its device "
                                 "node. See \"Device permissions\" in the README.")
                     .arg(e.serial);
        n.severity = BoardNotice::Critical;
        return n;
    case BoardEvent::Lost:
        break;
    }
    n.title = WindowWords::tr("Watchdog not answering");
    switch (e.trouble) {
    case BoardTrouble::Vanished:
        n.text = WindowWords::tr("The watchdog %1 is no longer connected.").arg(e.serial);
        break;
    case BoardTrouble::Unreachable:
        n.text = WindowWords::tr("The watchdog %1 cannot be opened.").arg(e.serial);
        break;
    case BoardTrouble::UnknownModel:
        n.title = WindowWords::tr("Watchdog not pinged");
        n.text = WindowWords::tr("The watchdog %1 reports a model this version of varnak does not "
                                 "know (version %2): it is not pinged.")
                     .arg(e.serial, e.version);
        break;
    case BoardTrouble::NoVersionReport:
        n.title = WindowWords::tr("Watchdog not pinged");
        n.text =
            WindowWords::tr("The watchdog %1 does not answer its version report: it is not pinged.")
                .arg(e.serial);
        break;
    // This covers the troubles not named above, such as failed pings. For example, failedPings 5
    // gives "The watchdog X did not answer 5 pings in a row."
    default:
        n.text = WindowWords::tr("The watchdog %1 did not answer %2 pings in a row.")
                     .arg(e.serial)
                     .arg(e.failedPings);
        break;
    }
    return n;
}
