#include "monitor/boardmonitor.h"

#include "device/wdgboard.h"
#include "health/healthguard.h"
#include "journal/qjournal.h"
#include "monitor/boardworker.h"

#include <QSettings>
#include <QThread>
#include <QtDebug>

#include <hidapi/hidapi.h>

namespace
{

// Benchmark knob: VARNAK_BENCH_POLL_MS shortens the ping interval so that a
// memory benchmark covers an hour of pings in minutes. Unset: kPollInterval.
int initialPollInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VARNAK_BENCH_POLL_MS", &ok);
    return ok && ms > 0 ? ms : BoardMonitor::kPollInterval;
}

void registerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<boardroad::Exchange>();
        qRegisterMetaType<boardroad::Identification>();
        qRegisterMetaType<boardroad::Listing>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

// Runs on the board thread, after everything queued before it.
template <class F> void BoardMonitor::post(F f)
{
    if (!m_worker)
        return;
    BoardWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, f]() { f(worker); }, Qt::QueuedConnection);
}

BoardMonitor::BoardMonitor(QJournal *journal, QObject *parent)
    : QObject(parent), m_journal(journal), m_pollInterval(initialPollInterval()),
      m_rescanInterval(kRescanInterval)
{
    registerTypes();
    m_model = QStringLiteral("???");
    m_version = QStringLiteral("...");
    m_lastReply = QDateTime::currentDateTime();
    m_sinceGoodReport.start();
    m_health = new HealthGuard([this](const QString &line) { log(line); }, this);
    connect(m_health, &HealthGuard::pingsHeldChanged, this, &BoardMonitor::setPingsHeld);
    connect(m_health, &HealthGuard::statusChanged, this, &BoardMonitor::stateChanged);
}

BoardMonitor::~BoardMonitor()
{
    stop();
}

bool BoardMonitor::start()
{
    if (m_started)
        return true;
    // Only the HID layer's initialisation runs here, before the board thread
    // exists: start-up ends the program when it fails. No board is touched.
    if (hid_init() != 0) {
        qWarning("HID init failed");
        m_hidAvailable = false;
        return false;
    }
    m_started = true;
    m_greenLed = wdg::greenLed(QSettings());
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("board"));
    m_worker = new BoardWorker(m_pollInterval, m_rescanInterval);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);

    // Queued: the worker's results are applied on this (the GUI) thread, in
    // the order the board thread emitted them.
    const auto queued = Qt::QueuedConnection;
    connect(m_worker, &BoardWorker::journalLine, this, &BoardMonitor::log, queued);
    connect(m_worker, &BoardWorker::listed, this, &BoardMonitor::applyListing, queued);
    connect(m_worker, &BoardWorker::identifying, this, &BoardMonitor::applyIdentifying, queued);
    connect(m_worker, &BoardWorker::identified, this, &BoardMonitor::applyIdentification, queued);
    connect(m_worker, &BoardWorker::exchanged, this, &BoardMonitor::applyExchange, queued);
    connect(m_worker, &BoardWorker::timers, this, &BoardMonitor::applyTimers, queued);
    connect(m_worker, &BoardWorker::searchDone, this, &BoardMonitor::applySearch, queued);
    connect(m_worker, &BoardWorker::heartbeat, this, &BoardMonitor::heartbeat, queued);

    // Queued before the thread starts: its event loop takes it first.
    post([](BoardWorker *w) { w->begin(); });
    m_thread->start();
    m_health->start();
    return true;
}

void BoardMonitor::stop()
{
    m_health->stop();
    if (!m_thread)
        return;
    post([](BoardWorker *w) { w->end(); });
    m_thread->quit();
    // Bounded by the exchange in progress, if any (hidapi's own time-outs).
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr; // deleted by the thread's finished signal
    m_polling = false;
    m_searching = false;
}

// ----------------------------------------------------------------- requests

void BoardMonitor::scan()
{
    if (!m_started) {
        start();
        return;
    }
    if (m_halted)
        return;
    post([](BoardWorker *w) { w->search(false); });
}

void BoardMonitor::select(const QString &serial)
{
    if (!m_started || m_halted)
        return;
    m_selected = serial;
    post([serial](BoardWorker *w) { w->identify(serial); });
}

void BoardMonitor::command(const QString &serial, quint8 cmd)
{
    if (!m_started || (m_halted && cmd != wdg::CmdRebootToDfu))
        return;
    post([serial, cmd](BoardWorker *w) { w->command(serial, cmd, false); });
}

void BoardMonitor::ping()
{
    if (!m_started || m_halted)
        return;
    post([serial = m_selected](BoardWorker *w) { w->command(serial, wdg::CmdPing, true); });
}

void BoardMonitor::reset()
{
    log(QStringLiteral("System reset"));
    command(m_selected, wdg::CmdReset);
}

void BoardMonitor::hardReset()
{
    log(QStringLiteral("System hard reset"));
    command(m_selected, wdg::CmdHardReset);
}

void BoardMonitor::shutDown()
{
    log(QStringLiteral("System shut down"));
    command(m_selected, wdg::CmdShutDown);
}

void BoardMonitor::test()
{
    command(m_selected, wdg::CmdTest);
}

void BoardMonitor::setGreenLed(bool on)
{
    QSettings settings;
    wdg::setGreenLed(settings, on);
    m_greenLed = on;
    command(m_selected, on ? wdg::CmdGreenLedOn : wdg::CmdGreenLedOff);
}

void BoardMonitor::rebootToDfu()
{
    if (m_halted)
        return;
    m_halted = true;
    if (!m_started)
        return;
    post([serial = m_selected, send = !m_boards.isEmpty()](BoardWorker *w) {
        w->enterDfu(serial, send);
    });
}

void BoardMonitor::setPingsHeld(bool held)
{
    m_pingsHeld = held;
    post([held](BoardWorker *w) { w->setPingsHeld(held); });
    emit stateChanged();
}

void BoardMonitor::setPollInterval(int ms)
{
    m_pollInterval = ms;
    post([ms](BoardWorker *w) { w->setPollInterval(ms); });
}

void BoardMonitor::setRescanInterval(int ms)
{
    m_rescanInterval = ms;
    post([ms](BoardWorker *w) { w->setRescanInterval(ms); });
}

// ------------------------------------------------------------------ results

void BoardMonitor::log(const QString &line)
{
    if (m_journal)
        m_journal->log(line);
}

void BoardMonitor::applyListing(const boardroad::Listing &listing)
{
    // A search that no longer lists the selected board: it was unplugged.
    if (!m_selected.isEmpty() && !listing.serials.contains(m_selected)) {
        if (m_deniedSerial == m_selected)
            m_deniedSerial.clear(); // plugged in again, it starts a new streak
        troubleBegins(m_selected, Trouble::Vanished);
    }
    m_boards = listing.serials;
    m_selected = listing.selected;
    if (m_boards.isEmpty()) {
        m_identified = false;
        m_answering = false;
        m_statusShown = false;
    }
    emit boardsChanged();
    emit stateChanged();
}

void BoardMonitor::applyIdentifying(const QString &serial)
{
    m_selected = serial;
    m_identified = false;
    m_answering = false;
    // A newly selected board starts with a clean record; the same board
    // selected again (plugged in again) keeps its streak, and any trouble
    // told stays until a board answers.
    if (serial != m_streakSerial) {
        m_streakSerial = serial;
        m_failedPings = 0;
        m_deniedSerial.clear();
    }
    emit identifying(serial);
    emit stateChanged();
}

void BoardMonitor::applyIdentification(const boardroad::Identification &id)
{
    m_answering = id.opened;
    if (id.versionRead) {
        m_greenLed = id.greenLed;
        m_version = id.version.text;
        m_model = QStringLiteral("???");
        if (id.version.modelCode() == QLatin1Char(wdg::kModelTorva))
            m_model = tr("Torva");
        else if (id.version.modelCode() == QLatin1Char(wdg::kModelSelk))
            m_model = tr("Selk");
    }
    m_identified = id.known;
    m_polling = id.polling;
    m_searching = id.searching;
    if (id.serial == m_selected) {
        if (id.denied) {
            permissionDenied(id.serial);
        } else {
            // Only a status report ends a trouble: a board that still
            // answers its VER report but no ping is searched and identified
            // again every 10 s, and must not seem to answer each time.
            if (id.opened)
                opened(id.serial);
            if (!id.opened || !id.versionRead)
                troubleBegins(id.serial, Trouble::Unreachable);
        }
    }
    emit identified(id.serial);
    emit stateChanged();
}

void BoardMonitor::applyTimers(bool polling, bool searching)
{
    m_polling = polling;
    m_searching = searching;
    emit stateChanged();
}

void BoardMonitor::applySearch(bool hidOk, bool first)
{
    m_hidAvailable = hidOk;
    emit searchFinished(hidOk);
    if (first && !m_searchedOnce) {
        m_searchedOnce = true;
        emit searched();
    }
}

void BoardMonitor::applyExchange(const boardroad::Exchange &x)
{
    const bool selected = x.serial == m_selected;
    if (selected)
        m_answering = x.opened;
    if (x.cmd == wdg::CmdPing) {
        ++m_counters.pings;
        if (x.answered)
            ++m_answeredPings;
    }

    int colour = 0;
    if (!x.opened) {
        m_statusShown = false;
        colour = IndicatorOrange;
    } else if (wdg::isActionCommand(x.cmd)) {
        if (!x.written) {
            colour = IndicatorOrange;
        } else if (x.cmd == wdg::CmdReset) {
            ++m_counters.resets;
        } else if (x.cmd == wdg::CmdHardReset) {
            ++m_counters.hardResets;
        } else if (x.cmd == wdg::CmdShutDown) {
            ++m_counters.shutDowns;
        }
    } else if (!x.written || !x.answered) {
        // Not sent, or sent with nothing back: not a success.
        m_statusShown = false;
        colour = IndicatorOrange;
    } else {
        colour = m_greenLed ? IndicatorGreen : IndicatorTinted;
        m_lastReply = x.at;
        m_reported = true;
        m_sinceGoodReport.start();
        m_channels = x.channels;
        m_statusShown = true;
    }
    if (selected) {
        if (x.denied)
            permissionDenied(x.serial);
        else if (x.opened)
            opened(x.serial);
    }
    if (x.poll && selected)
        trackAnswer(x.serial, x.result == 1);
    const bool goodReport = x.opened && !wdg::isActionCommand(x.cmd) && x.written && x.answered;
    if (selected && goodReport)
        troubleEnds(x.serial);
    if (colour)
        emit indicator(colour);
    emit stateChanged();
    emit commandFinished(x.serial, x.cmd, x.result);
}

void BoardMonitor::trackAnswer(const QString &serial, bool answered)
{
    if (answered)
        m_failedPings = 0;
    else if (++m_failedPings >= kLostPings)
        troubleBegins(serial, Trouble::FailedPings);
}

// Told once: a later trouble of another kind only changes what the faces
// show (a board without permission that is unplugged is gone, not denied).
void BoardMonitor::troubleBegins(const QString &serial, Trouble trouble)
{
    if (m_trouble == Trouble::Denied && trouble == Trouble::Vanished) {
        m_trouble = trouble;
        return;
    }
    if (m_trouble != Trouble::None)
        return;
    m_trouble = trouble;
    m_lostSerial = wdg::printable(serial);
    log(tr("Watchdog %1 not answering").arg(m_lostSerial));
    emit boardLost(m_lostSerial, m_failedPings);
}

void BoardMonitor::troubleEnds(const QString &serial)
{
    if (m_trouble == Trouble::None)
        return;
    m_trouble = Trouble::None;
    m_lostSerial.clear();
    const QString shown = wdg::printable(serial);
    log(tr("Watchdog %1 answers again").arg(shown));
    emit boardAnswersAgain(shown);
}

// hid_open found the board but its device node refused this user: nothing
// is pinged until its access rules are fixed. Journalled once per streak
// (the search retries it every 10 s).
void BoardMonitor::permissionDenied(const QString &serial)
{
    // Whatever the trouble was, this is what stands in the way now.
    m_trouble = Trouble::Denied;
    m_lostSerial = wdg::printable(serial);
    if (m_deniedSerial == serial)
        return;
    m_deniedSerial = serial;
    const QString shown = wdg::printable(serial);
    log(tr("No permission to open watchdog %1: see \"Device permissions\" in the README")
            .arg(shown));
    emit boardDenied(shown);
}

// The board opened: a denied streak is over (the access rules were fixed).
void BoardMonitor::opened(const QString &serial)
{
    if (m_deniedSerial == serial)
        m_deniedSerial.clear();
    if (m_trouble == Trouble::Denied)
        m_trouble = Trouble::Unreachable;
}

BoardMonitor::Health BoardMonitor::health() const
{
    if (m_boards.isEmpty())
        return Health::NoBoard;
    switch (m_trouble) {
    case Trouble::None:
        return Health::Answering;
    case Trouble::Denied:
        return Health::NoPermission;
    default:
        return Health::NotAnswering;
    }
}

// ---------------------------------------------------------------- StatusHost

WatchdogSnapshot BoardMonitor::watchdogSnapshot() const
{
    WatchdogSnapshot s;
    s.serial = wdg::printable(m_selected);
    s.model = m_model;
    s.version = m_version;
    s.lastReply = m_lastReply;
    s.channels = m_channels;
    // As the window and the tray tell it, and only for a board that is pinged.
    s.answering = health() == Health::Answering && m_identified && !m_selected.isEmpty();
    s.reported = m_reported;
    return s;
}

WatchdogCounters BoardMonitor::watchdogCounters() const
{
    WatchdogCounters c = m_counters;
    c.identified = m_identified;
    c.reportAgeMs = m_sinceGoodReport.elapsed();
    c.failedPings = m_counters.pings - m_answeredPings;
    c.failedInRow = m_failedPings;
    return c;
}

HealthStatus BoardMonitor::healthStatus() const
{
    return m_health->status();
}

void BoardMonitor::statusPing()
{
    command(m_selected, wdg::CmdPing);
}

void BoardMonitor::statusReset()
{
    reset();
    emit remoteReset();
}

void BoardMonitor::statusHardReset()
{
    hardReset();
    emit remoteHardReset();
}
