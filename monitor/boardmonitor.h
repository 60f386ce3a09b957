#pragma once

#include "device/wdgprotocol.h"
#include "monitor/troublerules.h"
#include "resets/monitorevent.h"
#include "status/boardpresenter.h"
#include "status/statushost.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>

class QJournal;
class ResetRecord;
class QThread;
class BoardWorker;
class HealthGuard;

// What the board thread reports after one exchange or search; values only.
namespace boardroad
{
// One command sent to one board.
struct Exchange {
    QString serial;
    quint8 cmd = 0;
    bool poll = false;     // a ping of the polling cycle (counts in the failed-ping streak)
    bool opened = false;   // the board could be opened by its serial
    bool denied = false;   // opening failed for lack of permission on its device node
    bool written = false;  // both bytes of the command report went out
    bool answered = false; // non-action commands: a full status report came back
    wdg::ChannelStatus channels;
    QDateTime at;   // when the status report came
    int result = 0; // 1 or 0, as the command sender returns it
};
// The identification of one board from its VER report.
struct Identification {
    QString serial;
    bool opened = false;
    bool denied = false; // opening failed for lack of permission on its device node
    bool versionRead = false;
    wdg::VersionInfo version;
    bool known = false;   // a Torva or a Selk: polling runs
    bool greenLed = true; // the setting the board's LED was set by (versionRead)
    bool polling = false;
    bool searching = false;
};
// The boards listed by a search and the one selected among them.
struct Listing {
    QStringList serials;
    QString selected;
};
} // namespace boardroad

Q_DECLARE_METATYPE(boardroad::Exchange)
Q_DECLARE_METATYPE(boardroad::Identification)
Q_DECLARE_METATYPE(boardroad::Listing)

// The board road without widgets: finds the boards, identifies the selected
// one, pings it every 2.5 s, searches every 10 s while no board answers,
// sends the commands, writes their journal lines, counts, and keeps the
// state the faces show (the window, the web server, the headless service).
//
// Lives on the GUI thread and owns a board thread: every hidapi exchange
// with the watchdog board runs there, in a worker that also owns the polling
// and search timers, so a busy GUI thread cannot delay a ping and a slow
// board cannot freeze the GUI. Requests are queued to the worker in order;
// its results come back as values through queued signals and are applied
// here, so all state below is read and written on the GUI thread only.
class BoardMonitor : public QObject, public StatusHost
{
    Q_OBJECT

public:
    static constexpr int kPollInterval = 2500;      // ms between pings
    static constexpr int kRescanInterval = 10000;   // ms between searches while no board answers
    static constexpr int kHeartbeatInterval = 2500; // ms; at most this long between heartbeats
    static constexpr int kLostPings = TroubleRules::kLostPings;

    // The colour an exchange asks of the LED indicator.
    enum Indicator { IndicatorGreen = 1, IndicatorOrange = 2, IndicatorTinted = 3 };

    explicit BoardMonitor(QJournal *journal, QObject *parent = nullptr);
    ~BoardMonitor() override;

    // Initialises the HID layer (false: "HID init failed", nothing started),
    // starts the board thread and queues the first search; polling or the
    // 10 s search follow from its result. Again after a start: true.
    bool start();
    // Stops the timers and ends the board thread (waits for an exchange in
    // progress). Also called by the destructor.
    void stop();
    bool isStarted() const { return m_started; }

    // Requests, queued to the board thread in the order they are made.
    void scan();                                     // rebuild the list and select its first board
    void select(const QString &serial);              // identify this board (the user picked it)
    void command(const QString &serial, quint8 cmd); // one command to one board
    void ping(); // a ping of the polling cycle to the selected board
    // The commands that reset the computer: the journal line ("System
    // reset"), the reset record (on the disk before the command goes out),
    // then 0x02 (0x03, 0x04) to the selected board. `by`: who asked.
    void reset(const resets::Requester &by);
    void hardReset(const resets::Requester &by);
    void shutDown(const resets::Requester &by);
    void test(); // 0x05
    // Stores "Device/GLED" and sends 0x0F (on) or 0x0E (off).
    void setGreenLed(bool on);
    // Polling and searching stop for good; 0x13 goes to the selected board
    // when one is listed. The board reboots into its DFU mode.
    void rebootToDfu();

    // Test and benchmark seams (the program uses kPollInterval and kRescanInterval).
    void setPollInterval(int ms);
    void setRescanInterval(int ms);
    int pollInterval() const { return m_pollInterval; }
    int rescanInterval() const { return m_rescanInterval; }
    static constexpr Qt::TimerType pollTimerType() { return Qt::PreciseTimer; }
    // The board thread's scheduling policy once it runs (SCHED_RR where the
    // process may take the real-time class, else SCHED_OTHER); -1 before.
    int boardThreadPolicy() const { return m_boardPolicy; }

    // State, as the last results from the board thread left it.
    QStringList boards() const { return m_boards; }       // raw serials, in list order
    QString selectedSerial() const { return m_selected; } // raw; empty = none
    int selectedIndex() const { return int(m_boards.indexOf(m_selected)); }
    QString model() const { return m_model; }     // "???" until a Torva or Selk answered
    QString version() const { return m_version; } // 16 characters, "..." before any
    QDateTime lastReply() const { return m_lastReply; }
    wdg::ChannelStatus channels() const { return m_channels; }
    // The last ping or command to the selected board brought its status:
    // the status text shows the channels (a failure clears it, the channel
    // state stays).
    bool statusShown() const { return m_statusShown; }
    bool isIdentified() const { return m_identified; }
    bool isAnswering() const { return m_answering; }
    bool isPolling() const { return m_polling; }
    bool isSearching() const { return m_searching; }
    bool hidAvailable() const { return m_hidAvailable; }
    bool hasSearched() const { return m_searchedOnce; } // the first search has run
    int failedPingStreak() const { return m_rules.failedInRow(); }
    // The selected board (or, with none listed, the one selected before)
    // is in trouble: from the event that told it until its (or a newly
    // selected board's) first good status report (see TroubleRules).
    bool isLost() const { return m_rules.inTrouble(); }
    BoardTrouble trouble() const { return m_rules.trouble(); }
    // The board's state as every face shows it.
    BoardView view() const { return BoardPresenter::present(watchdogSnapshot()); }

    // StatusHost: what the web answers read.
    WatchdogSnapshot watchdogSnapshot() const override;
    WatchdogCounters watchdogCounters() const override;
    void statusPing() override;
    void statusReset(const resets::Requester &by) override;
    void statusHardReset(const resets::Requester &by) override;
    HealthStatus healthStatus() const override;
    resets::History resetHistory() const override;

    // The reset record of this run, opened by start(); null before.
    ResetRecord *resetRecord() const { return m_record.get(); }

    // The health checks (health/): they may hold the pings on purpose.
    HealthGuard *healthChecks() const { return m_health; }
    bool pingsHeld() const { return m_pingsHeld; }

signals:
    void searched(); // emitted once, after the first search has run
    // After every search: false when the HID layer failed (the list is kept).
    void searchFinished(bool hidOk);
    // The board thread finished a ping or a search, and at least every 2.5 s
    // while it is healthy; never while it is stuck in an exchange.
    void heartbeat();
    void stateChanged();  // any change of the snapshot or of the state above
    void boardsChanged(); // the list or the selection changed
    // A new selection is being identified: until it answers, show the error
    // state. Then identified(), whatever the answer.
    void identifying(const QString &serial);
    void identified(const QString &serial);
    // One command finished: 1 or 0 as the command sender returns it.
    void commandFinished(const QString &serial, quint8 cmd, int result);
    void indicator(int colour); // an exchange asks the LED indicator for this colour
    // A change of the board's state, told once (the journal has its line
    // already; BoardPresenter words it for the other faces).
    void boardEvent(const BoardEvent &event);
    void remoteReset();     // the web's "reset"
    void remoteHardReset(); // the web's "hreset"
    // Board state changes, holds and releases of the pings, the commands that
    // reset the computer, and (at start()) the reset the run before ended in.
    void event(const MonitorEvent &event);

private:
    template <class F> void post(F f);
    void log(const QString &line);
    // The journal's line, and the same (or `diagnostic`) on standard error.
    void note(int priority, const QString &line, const QString &diagnostic = QString());
    void tellEvent(MonitorEvent::Kind kind, const QString &serial, const QString &text,
                   const QString &cause = QString());
    QString stateWord() const;
    void openRecord();
    void commandAsked(quint8 cmd, const resets::Requester &by);
    void applyListing(const boardroad::Listing &listing);
    void applyIdentifying(const QString &serial);
    void applyIdentification(const boardroad::Identification &id);
    void applyExchange(const boardroad::Exchange &x);
    void applyTimers(bool polling, bool searching);
    void applySearch(bool hidOk, bool first);
    void tell(const TroubleRules::Events &events);

    QJournal *m_journal; // not owned
    QThread *m_thread = nullptr;
    BoardWorker *m_worker = nullptr; // lives on m_thread; deleted when it ends
    bool m_started = false;
    int m_pollInterval;
    int m_rescanInterval;

    QStringList m_boards;
    QString m_selected;
    QString m_model;
    QString m_version;
    QDateTime m_lastReply;
    bool m_reported = false; // a good status report came (m_lastReply is its time)
    wdg::ChannelStatus m_channels;
    bool m_statusShown = false;
    bool m_identified = false;
    bool m_answering = false;
    bool m_polling = false;
    bool m_searching = false;
    bool m_hidAvailable = true;
    bool m_searchedOnce = false;
    bool m_halted = false; // after rebootToDfu()
    // The green LED setting, read at start and at each identification rather
    // than at every ping.
    bool m_greenLed = true;
    TroubleRules m_rules;
    int m_boardPolicy = -1;
    WatchdogCounters m_counters;
    quint64 m_answeredPings = 0;
    QElapsedTimer m_sinceGoodReport; // monotonic: a clock change does not age a report
    HealthGuard *m_health = nullptr;
    bool m_pingsHeld = false;
    void setPingsHeld(bool held, const QString &reason);
    QString holdCause(const QString &reason) const;
    std::unique_ptr<ResetRecord> m_record;
};
