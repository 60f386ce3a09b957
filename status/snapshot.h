#pragma once

#include "device/wdgprotocol.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// Why the watched board is in trouble; None while nothing stands in the way
// of its pings and answers.
enum class BoardTrouble {
    None,
    FailedPings,     // three pings in a row failed
    Vanished,        // a search no longer lists it (unplugged)
    Unreachable,     // selected, but it could not be opened
    Denied,          // its device node may not be opened by this user (EACCES)
    UnknownModel,    // it answered its version report with a model this program does not ping
    NoVersionReport, // it opened but did not answer its version report: not pinged
};

// The selected board's state as the monitor core knows it: the facts every
// face is told, as a value (it travels between threads and is compared to
// see whether an answer built from it is still good). The words come from
// BoardPresenter.
struct WatchdogSnapshot {
    QString serial;  // the selected board's serial, printable; empty = no board listed
    QString model;   // wdgModel: "Torva", "Selk" (translated) or "???"
    QString version; // wdgVersion (16 chars from the device, untrusted)
    QDateTime lastReply;
    wdg::ChannelStatus channels; // of the last good status report
    // A good status report came: lastReply and channels are its (before
    // one, lastReply is the monitor's start).
    bool reported = false;

    bool searched = false;    // the first board search has run
    bool hidAvailable = true; // the HID layer could be initialised
    bool identified = false;  // the selected board answered as a Torva or Selk: it is pinged
    bool statusShown = false; // its last exchange brought a status report back
    BoardTrouble trouble = BoardTrouble::None;
    QString troubleSerial;  // printable; the board the trouble was told for
    int failedInRow = 0;    // failed polls of the selected board since its last good one
    bool pingsHeld = false; // the health checks hold the pings on purpose
};

// Every field: answers built from a snapshot are kept until it differs.
inline bool operator==(const WatchdogSnapshot &a, const WatchdogSnapshot &b)
{
    return a.serial == b.serial && a.model == b.model && a.version == b.version &&
           a.lastReply == b.lastReply && a.channels == b.channels && a.reported == b.reported &&
           a.searched == b.searched && a.hidAvailable == b.hidAvailable &&
           a.identified == b.identified && a.statusShown == b.statusShown &&
           a.trouble == b.trouble && a.troubleSerial == b.troubleSerial &&
           a.failedInRow == b.failedInRow && a.pingsHeld == b.pingsHeld;
}
inline bool operator!=(const WatchdogSnapshot &a, const WatchdogSnapshot &b)
{
    return !(a == b);
}

// What the monitor counts and knows beyond the page's snapshot.
struct WatchdogCounters {
    bool identified = false; // the selected board answered as a Torva or Selk
    // Since the last good status report of any board, or since the monitor
    // was built when none came yet: an alert on it also fires for a board
    // that never answered.
    qint64 reportAgeMs = 0;
    quint64 pings = 0;       // ping commands (polls and the page's "Update")
    quint64 failedPings = 0; // pings that brought no good status report back
    int failedInRow = 0;     // polls of the selected board that failed since its last good one
    // Action commands that reached the board, by kind.
    quint64 resets = 0;
    quint64 hardResets = 0;
    quint64 shutDowns = 0;
};

// A change of the board's state that the journal and the tray tell once:
// the trouble rules of the monitor core give them, BoardPresenter words them.
struct BoardEvent {
    enum Kind {
        Lost, // the selected board is in trouble (see trouble) and not pinged or not answering
        AnswersAgain, // the first good status report after a trouble
        Denied,       // the selected board's device node refuses this user
    };
    Kind kind = Lost;
    QString serial; // printable
    BoardTrouble trouble = BoardTrouble::None;
    int failedPings = 0; // failed pings in a row when the trouble began
    QString version;     // the version report's text, for an unknown model (printable)
};
inline bool operator==(const BoardEvent &a, const BoardEvent &b)
{
    return a.kind == b.kind && a.serial == b.serial && a.trouble == b.trouble &&
           a.failedPings == b.failedPings && a.version == b.version;
}
Q_DECLARE_METATYPE(BoardEvent)
