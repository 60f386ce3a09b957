#pragma once

#include "resets/resetrules.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QVector>

#include <optional>

// The reset record: a small file in the program's state folder that outlives
// a reset of the computer. Every action that will or may reset it (a hold of
// the pings, a reset, hard reset or shut-down command, an orderly reboot) is
// appended and flushed to the disk before it takes effect; at the next start
// the record tells whether the run before ended in a reset, and why.
//
// One JSON object per line. The file stays under kMaxBytes: past it, the
// older lines give way and only their counts of resets are kept. A torn last
// line (the power went while it was written) is skipped. Not thread-safe: the
// monitor core uses it on the GUI thread.
class ResetRecord
{
public:
    static constexpr char kFileName[] = "resets.jsonl";
    // Touched while the program lives: when the run before ended, if it left
    // no Stop line.
    static constexpr char kAliveName[] = "resets.alive";
    static constexpr qint64 kMaxBytes = 64 * 1024;
    static constexpr qint64 kKeepBytes = 32 * 1024; // what a compaction keeps of the newest lines
    static constexpr qint64 kAliveIntervalMs = 60 * 1000;

    explicit ResetRecord(const QString &folder);

    // Reads the record, writes the Start line of this run and returns the
    // reset the run before ended in (also appended, as a Found line), once.
    // `bootId` is the system's boot id (empty: unknown).
    std::optional<resets::Entry> open(const QString &bootId, const QDateTime &now);
    bool isOpen() const { return m_open; }
    // Appends one line; with `sync`, on the disk before it returns. False when
    // the file cannot be written (told once on standard error).
    bool append(const resets::Entry &entry, bool sync = true);
    // A sign of life, written at most every kAliveIntervalMs.
    void alive();
    // The Stop line of this run; nothing is written after it.
    void close(const QDateTime &now);

    resets::History history() const;
    // Holds that ended in a reset of the computer (Found lines) at or after
    // `since`, among the lines the file still holds.
    int holdsEndedInReset(const QDateTime &since) const;
    // When each of those holds, and each orderly reboot of the health
    // checks, ended in a reset (UTC milliseconds): the health checks'
    // reset-loop cap counts them.
    QVector<qint64> holdResetTimes() const;

    QString path() const;
    QString alivePath() const;

    // The folder of the program's state: $STATE_DIRECTORY under a system unit
    // (its first entry), else the per-user application data folder.
    static QString stateFolder();
    // /proc/sys/kernel/random/boot_id; empty when it cannot be read.
    static QString bootId();

private:
    bool appendLocked(const resets::Entry &entry, bool sync); // m_lock held
    bool writeAll(const QByteArray &bytes, bool sync);
    bool compact(const resets::Entry &next);
    void failed(const QString &what);

    QString m_folder;
    bool m_open = false;
    bool m_warned = false;
    bool m_tornTail = false; // the file does not end with a line feed
    qint64 m_size = 0;
    QVector<resets::Entry> m_entries; // every line the file holds, oldest first
    QElapsedTimer m_sinceAlive;
    // The GUI thread writes the record, the health thread the line of an
    // orderly reboot: one writer at a time.
    mutable QMutex m_lock;
};
