#pragma once

#include "status/snapshot.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// What the selected board is, as every face shows it.
enum class BoardCondition {
    Starting,     // the first search has not run yet
    HidFailed,    // the HID layer cannot be initialised
    NoBoard,      // nothing listed (a board that was watched may have gone: see trouble)
    Identifying,  // selected, its identification is under way: not pinged yet
    Answering,    // pinged, and no trouble since its last good answer
    NotAnswering, // pinged (or meant to be) and not answering: failed pings, unplugged, unreachable
    NoPermission, // listed, but its device node refuses this user
    NotPinged,    // listed and opened, but not pinged: unknown model, no version report
};

// The tray icon between blinks.
enum class TrayPicture {
    Normal,       // the program's own picture
    NotAnswering, // a board in trouble: its own picture, never the healthy one
    NoBoard,      // nothing to watch
};

// The board's state decided once for every face.
struct BoardView {
    BoardCondition condition = BoardCondition::Starting;
    BoardTrouble trouble = BoardTrouble::None; // why, while in trouble (also with no board listed)
    QString serial;  // the board the state is about (printable; the lost one with none listed)
    QDateTime since; // when it last answered, while it does not (invalid otherwise)
    bool answering = false; // pinged and answering: the only state any face calls answering
    bool alarm = false;     // the state asks for attention (the status line's alarm colours)
    bool pingsHeld = false; // the health checks hold the pings on purpose
    TrayPicture trayPicture = TrayPicture::Normal;
};

// A message the tray shows for a BoardEvent.
struct BoardNotice {
    enum Severity { Information, Warning, Critical };
    QString title;
    QString text;
    Severity severity = Warning;
};

// The one presenter of the board's state: turns the monitor core's snapshot
// into the condition and the words of every face (the window's status line,
// the tray's icon, tooltip and messages, systemd's STATUS, the page's
// warning line, the status API's and the metrics' "answering", the journal
// lines of state changes). No face decides or words the state by itself.
// Plain functions of values: any thread, no widgets. The words are
// translated into the interface language, each in the translation context
// of the face that shows them.
class BoardPresenter
{
public:
    static BoardView present(const WatchdogSnapshot &s);
    static bool answering(const WatchdogSnapshot &s) { return present(s).answering; }

    // The window's status line: the channels while the board answers, else
    // what stands in the way; the pings held on a line of their own. Times
    // of today show without their date.
    static QString statusLine(const WatchdogSnapshot &s, const QDate &today = QDate::currentDate());
    // The tray icon's tooltip: "varnak", then the board and its state.
    static QString trayToolTip(const WatchdogSnapshot &s,
                               const QDate &today = QDate::currentDate());
    // systemd's STATUS= line: the board and whether it answers.
    static QString serviceStatus(const WatchdogSnapshot &s);
    // The status page's warning line (plain text, no markup); empty while
    // the board answers. `timeFormat` is the page's own.
    static QString pageWarning(const WatchdogSnapshot &s, const QString &timeFormat);

    // The journal line and the tray message of a state change.
    static QString journalLine(const BoardEvent &e);
    static BoardNotice notice(const BoardEvent &e);

    // The time of the last good answer: the time of day, with the date when
    // it was not `today`.
    static QString answerTime(const QDateTime &at, const QDate &today);
};
