#include "monitor/boardworker.h"

#include "base/logoutput.h"
#include "device/wdgboard.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>
#include <QtDebug>

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace
{

QString actionJournalText(quint8 cmd)
{
    switch (cmd) {
    case wdg::CmdReset:
        return BoardMonitor::tr("Reset requested");
    case wdg::CmdHardReset:
        return BoardMonitor::tr("Hard reset requested");
    case wdg::CmdShutDown:
        return BoardMonitor::tr("Shut down requested");
    default:
        return BoardMonitor::tr("Reboot to DFU requested");
    }
}

bool greenLed()
{
    return wdg::greenLed(QSettings());
}

Q_LOGGING_CATEGORY(lcBoard, "varnak.board", QtInfoMsg)

// The board resets the computer when its pings stop: on a machine loaded to
// the full, the board thread must not wait behind the web server's or any
// other program's threads for its turn. It asks for the lowest real-time
// priority (SCHED_RR 1): above every ordinary thread, below the kernel's
// own. It sleeps between exchanges, so it takes nothing from the others.
// Where the process may not (no CAP_SYS_NICE, RLIMIT_RTPRIO 0) it stays an
// ordinary thread. VARNAK_BOARD_SCHED=other keeps it ordinary (benchmarks).
int raiseBoardThreadPriority()
{
    if (qgetenv("VARNAK_BOARD_SCHED") == "other")
        return SCHED_OTHER;
    sched_param param{};
    param.sched_priority = BoardWorker::kRealtimePriority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (error != 0) {
        qCInfo(lcBoard, "The board thread runs at normal priority (real-time: %s)",
               std::strerror(error));
        return SCHED_OTHER;
    }
    qCDebug(lcBoard, "The board thread runs at real-time priority %d (SCHED_RR)",
            param.sched_priority);
    return SCHED_RR;
}

} // namespace

BoardWorker::BoardWorker(int pollInterval, int rescanInterval)
    : m_pollInterval(pollInterval), m_rescanInterval(rescanInterval)
{
    m_clock.start();
}

void BoardWorker::begin()
{
    emit scheduled(raiseBoardThreadPriority());
    // The board resets the computer when pings stop: a precise timer keeps
    // the cadence instead of letting it drift by the coarse timers' 5 %.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(BoardMonitor::pollTimerType());
    m_pollTimer->setInterval(m_pollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &BoardWorker::poll);
    m_rescanTimer = new QTimer(this);
    m_rescanTimer->setInterval(m_rescanInterval);
    connect(m_rescanTimer, &QTimer::timeout, this, &BoardWorker::rescanTick);
    // Restarted by every ping with the ping's interval, so it must not fire
    // early: a coarse timer may, by up to 5 %, and would wake the thread a
    // second time in every ping period.
    m_heartbeatTimer = new QTimer(this);
    m_heartbeatTimer->setTimerType(Qt::PreciseTimer);
    m_heartbeatTimer->setInterval(BoardMonitor::kHeartbeatInterval);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &BoardWorker::heartbeat);
    m_heartbeatTimer->start();
    m_rescanTimer->start();
    search(false);
}

void BoardWorker::end()
{
    m_halted = true;
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_rescanTimer->stop();
        m_heartbeatTimer->stop();
    }
}

void BoardWorker::setPollInterval(int ms)
{
    m_pollInterval = ms;
    if (m_pollTimer)
        m_pollTimer->setInterval(ms);
}

void BoardWorker::setRescanInterval(int ms)
{
    m_rescanInterval = ms;
    if (m_rescanTimer)
        m_rescanTimer->setInterval(ms);
}

void BoardWorker::reportTimers()
{
    const bool polling = m_pollTimer && m_pollTimer->isActive();
    const bool searching = m_rescanTimer && m_rescanTimer->isActive();
    if (m_reported && polling == m_lastPolling && searching == m_lastSearching)
        return;
    m_reported = true;
    m_lastPolling = polling;
    m_lastSearching = searching;
    emit timers(polling, searching);
}

void BoardWorker::startRescan()
{
    if (!m_halted && m_rescanTimer && !m_rescanTimer->isActive())
        m_rescanTimer->start();
}

// ---------------------------------------------------------------- discovery

// The menu's Scan and start-up select the first board; the search timer
// keeps the selected board when it is still listed, and journals only the
// boards it had not listed before (it may run every 10 s for a long time).
void BoardWorker::search(bool keepSelection)
{
    if (m_halted)
        return;
    const bool first = m_first;
    m_first = false;
    const std::optional<wdg::BoardList> boards = wdg::findBoards();
    if (!boards) {
        emit searchDone(false, first);
        emit heartbeat();
        return;
    }
    for (const QString &serial : boards->detected) {
        if (!keepSelection || !m_listed.contains(serial))
            emit journalLine(BoardMonitor::tr("Detected watchdog %1").arg(wdg::printable(serial)),
                             varnak::LogInfo);
    }
    const QString previous = m_selected;
    m_listed = boards->serials;
    QString selected;
    if (!m_listed.isEmpty())
        selected = keepSelection && m_listed.contains(previous) ? previous : m_listed.first();
    emit listed(boardroad::Listing{m_listed, selected});

    if (!selected.isEmpty()) {
        identify(selected);
    } else {
        // Nothing to poll.
        m_selected.clear();
        m_pollTimer->stop();
        m_identified = false;
        m_answering = false;
        startRescan();
        reportTimers();
    }
    emit searchDone(true, first);
    emit heartbeat();
}

// A board that is not identified is never pinged, and an unpinged board
// resets the computer: search until the selected board is identified and
// answers again.
void BoardWorker::rescanTick()
{
    if (m_identified && m_answering) {
        m_rescanTimer->stop();
        reportTimers();
    } else {
        search(true);
    }
}

// ----------------------------------------------------------- identification

void BoardWorker::identify(const QString &serial)
{
    if (m_halted)
        return;
    m_pollTimer->stop();
    m_selected = serial;
    m_identified = false;
    m_answering = false;
    emit identifying(serial);
    // Until this board is identified, look for it (or another) again.
    startRescan();

    boardroad::Identification id;
    id.serial = serial;
    wdg::Board board = wdg::Board::open(serial);
    id.denied = board.isDenied();
    if (board.isOpen()) {
        id.opened = true;
        m_answering = true;
        const wdg::Board::VersionReply reply = board.readVersion();
        if (!reply.ok) {
            qWarning().noquote() << QStringLiteral(
                                        "Watchdog did not reply to VER report - returned %1")
                                        .arg(reply.returned);
            qWarning().noquote() << QStringLiteral("Last error: ") + reply.error;
        } else {
            id.versionRead = true;
            id.version = reply.value;
            const QChar code = reply.value.modelCode();
            id.known =
                code == QLatin1Char(wdg::kModelTorva) || code == QLatin1Char(wdg::kModelSelk);
            if (id.known) {
                m_identified = true;
                m_pollTimer->start();
                m_rescanTimer->stop();
            }
            id.greenLed = greenLed();
            board.send(id.greenLed ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
        }
    }
    // The identification carries the timers' state: the faces see the model
    // and the polling together.
    id.polling = m_pollTimer->isActive();
    id.searching = m_rescanTimer->isActive();
    emit identified(id);
    reportTimers();
    // The first ping goes out at once rather than a period later: a
    // restart of the program (or a board plugged in again) adds no 2.5 s to
    // the gap the board sees. The cadence starts from it.
    if (m_identified) {
        m_pollTimer->start();
        poll();
    }
}

// ----------------------------------------------------------------- commands

void BoardWorker::poll()
{
    if (!m_pingsHeld)
        command(m_selected, wdg::CmdPing, true);
    emit heartbeat();
    // The ping was the heartbeat: the timer speaks only when pings stop.
    if (!m_halted)
        m_heartbeatTimer->start();
}

void BoardWorker::setPingsHeld(bool held)
{
    const bool released = m_pingsHeld && !held;
    m_pingsHeld = held;
    // The board may be close to its timeout: the first ping does not wait
    // for the next tick, and the cadence starts again from it.
    if (released && m_pollTimer && m_pollTimer->isActive()) {
        m_pollTimer->start();
        poll();
    }
}

void BoardWorker::command(const QString &serial, quint8 cmd, bool poll)
{
    if (m_pingsHeld && cmd == wdg::CmdPing)
        return;
    boardroad::Exchange x;
    x.serial = serial;
    x.cmd = cmd;
    x.poll = poll;
    wdg::Board board = wdg::Board::open(serial);
    x.opened = board.isOpen();
    x.denied = board.isDenied();
    if (serial == m_selected && !m_halted) {
        m_answering = x.opened;
        if (!m_answering) {
            startRescan();
            reportTimers();
        }
    }
    if (!x.opened) {
        emit exchanged(x);
        return;
    }

    const wdg::Board::Written written = board.send(cmd);
    x.written = written.ok;

    if (wdg::isActionCommand(cmd)) {
        // Logs are parsed for the request line: it stays, whatever the write did.
        emit journalLine(actionJournalText(cmd), varnak::LogNotice);
        if (!written.ok)
            emit journalLine(
                BoardMonitor::tr("Command not sent to the board: %1").arg(written.error),
                varnak::LogWarning);
        x.result = written.ok ? 1 : 0;
        emit exchanged(x);
        return;
    }

    if (!written.ok) {
        // Every 2.5 s while it lasts: the serial tells which board, and a
        // minute's repeats make one line.
        const QString line =
            QStringLiteral("WDG cmd returned error (watchdog %1)").arg(wdg::printable(serial));
        const varnak::RepeatFilter::Verdict v = m_repeats.feed(line, m_clock.elapsed());
        if (v.show)
            qWarning().noquote() << varnak::RepeatFilter::withRepeats(line, v);
        emit exchanged(x);
        return;
    }
    const wdg::Board::StatusReply reply = board.readStatus();
    if (reply.ok) {
        x.answered = true;
        x.at = QDateTime::currentDateTime();
        x.channels = reply.value;
        x.result = 1;
    }
    emit exchanged(x);
}

void BoardWorker::enterDfu(const QString &serial, bool send)
{
    // No ping (and no search that could start one) goes out while the board
    // reboots into its DFU mode.
    end();
    reportTimers();
    if (send)
        command(serial, wdg::CmdRebootToDfu, false);
}
