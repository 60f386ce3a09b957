#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// An event the program tells beyond its own windows (the webhook of the
// notifications): a board state change, a hold or release of the pings, a
// command that resets the computer, or the reset found at a start. A value,
// emitted by the monitor core on the GUI thread.
struct MonitorEvent {
    enum Kind { Board, Hold, Release, Command, Reset };
    Kind kind = Board;
    QString serial; // printable; empty when no board was selected
    // The board's state at the event, one word: "answering",
    // "not_answering", "no_permission", "no_board".
    QString state;
    QString cause; // what caused it, or who asked
    QString text;  // the line the journal got
    QDateTime at;

    // The event's name in "Notify/Events" and in the webhook's body.
    static const char *name(Kind kind)
    {
        static const char *const names[] = {"board", "hold", "release", "command", "reset"};
        return names[kind];
    }
};
Q_DECLARE_METATYPE(MonitorEvent)
