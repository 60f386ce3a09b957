#pragma once

#include "status/snapshot.h"

#include <QString>
#include <QStringList>
#include <QVector>

// When the watched board is in trouble, and when a trouble ends: the rules,
// without threads or timers. The monitor core feeds them what the board
// thread found (a listing, an identification, an exchange) in the order it
// happened and carries out what they return: the events to journal and
// tell. They count events, not time: the time of the last good answer
// comes with the exchange that brought it.
//
// - A trouble begins when three pings in a row of the polling cycle fail,
//   when a search no longer lists the selected board, when the selected
//   board cannot be opened, when it opens but does not answer its version
//   report or answers with a model that is not pinged, or when its device
//   node refuses this user (told by its own event, once per streak).
// - It is told once; a later trouble of another kind only changes what the
//   faces show (what stands in the way now; failed pings never replace
//   another trouble, they come with it).
// - Only a good status report of the selected board ends it ("answers
//   again"), and it ends the failed-ping streak with it, whichever ping
//   brought it (the polling cycle's or the web's "Update"). A board that is
//   not pinged stays in trouble until it is identified as a board that is.
// - A trouble stays in force while nothing is listed; a newly selected board
//   starts a new streak, the same board selected again keeps its own.
class TroubleRules
{
public:
    static constexpr int kLostPings = 3; // failed pings in a row before the faces tell

    using Events = QVector<BoardEvent>;

    // What one identification found (raw serial).
    struct Identification {
        QString serial;
        bool opened = false;
        bool denied = false;
        bool versionRead = false;
        bool known = false; // a model that is pinged
        QString version;    // the version report's text
    };
    // What one exchange with one board found (raw serial).
    struct Exchange {
        QString serial;
        bool poll = false; // a ping of the polling cycle
        bool opened = false;
        bool denied = false;
        bool goodReport = false; // a full status report came back
    };

    // A search listed these boards and selected one of them (or none).
    Events listed(const QStringList &serials, const QString &selected);
    // The user picked a board; its identification follows.
    void select(const QString &serial) { m_selected = serial; }
    Events identifying(const QString &serial);
    Events identified(const Identification &id);
    Events exchanged(const Exchange &x);

    BoardTrouble trouble() const { return m_trouble; }
    bool inTrouble() const { return m_trouble != BoardTrouble::None; }
    // The board the trouble was told for (printable); empty when none.
    QString troubleSerial() const { return m_troubleSerial; }
    // Failed polls of the selected board since its last good report.
    int failedInRow() const { return m_failed; }
    QString selected() const { return m_selected; }

private:
    Events begin(const QString &serial, BoardTrouble trouble, const QString &version = QString());
    Events end(const QString &serial);
    Events denied(const QString &serial);
    void opened(const QString &serial);

    QString m_selected;    // raw
    bool m_pinged = false; // the selected board was identified as one that is pinged
    BoardTrouble m_trouble = BoardTrouble::None;
    QString m_troubleSerial; // printable
    int m_failed = 0;
    QString m_streakSerial; // raw; the board m_failed counts for
    QString m_deniedSerial; // raw; its permission event was told
};
