#pragma once

#include "base/logoutput.h"
#include "monitor/boardmonitor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class QTimer;

// The board thread's side of BoardMonitor: does every hidapi exchange with
// the watchdog boards and owns the polling, search and heartbeat timers.
// Lives on the board thread; BoardMonitor reaches it only through queued
// calls and hears it only through its queued signals (values only).
class BoardWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRealtimePriority = 1; // SCHED_RR; the lowest real-time priority

    BoardWorker(int pollInterval, int rescanInterval);

public slots:
    void begin(); // creates the timers on the board thread, then the first search
    void end();   // stops the timers (before the thread ends)
    void search(bool keepSelection);
    void identify(const QString &serial);
    void command(const QString &serial, quint8 cmd, bool poll);
    void enterDfu(const QString &serial, bool send);
    void setPollInterval(int ms);
    void setRescanInterval(int ms);
    // Held: the polling ticks and ping commands send nothing (the health
    // check wants the board to act); released: a ping goes out at once.
    void setPingsHeld(bool held);

signals:
    // A journal line and its priority on standard error (varnak::LogPriority).
    void journalLine(const QString &line, int priority);
    void listed(const boardroad::Listing &listing);
    void identifying(const QString &serial);
    void identified(const boardroad::Identification &id);
    void exchanged(const boardroad::Exchange &x);
    void timers(bool polling, bool searching);
    void searchDone(bool hidOk, bool first);
    void heartbeat();
    // At begin(): the scheduling policy the board thread got (SCHED_RR or
    // SCHED_OTHER).
    void scheduled(int policy);

private:
    void poll();
    void rescanTick();
    void startRescan();
    void reportTimers();

    int m_pollInterval;
    int m_rescanInterval;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_rescanTimer = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QStringList m_listed;
    QString m_selected;
    bool m_identified = false;
    bool m_answering = false;
    bool m_halted = false;
    bool m_first = true;
    bool m_lastPolling = false;
    bool m_lastSearching = false;
    bool m_reported = false;
    bool m_pingsHeld = false;
    varnak::RepeatFilter m_repeats; // of the failed ping's warning
    QElapsedTimer m_clock;
};
