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
        qRegisterMetaType<BoardEvent>();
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
    connect(
        m_worker, &BoardWorker::scheduled, this, [this](int policy) { m_boardPolicy = policy; },
        queued);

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
    m_rules.select(serial);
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
    tell(m_rules.listed(listing.serials, listing.selected));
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
    tell(m_rules.identifying(serial));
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
    TroubleRules::Identification found;
    found.serial = id.serial;
    found.opened = id.opened;
    found.denied = id.denied;
    found.versionRead = id.versionRead;
    found.known = id.known;
    found.version = id.version.text;
    tell(m_rules.identified(found));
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
    const bool firstDone = first && !m_searchedOnce;
    const bool changed = m_hidAvailable != hidOk || firstDone;
    m_hidAvailable = hidOk;
    m_searchedOnce = m_searchedOnce || firstDone;
    // The faces' state follows the search (no board found, the HID layer),
    // before anyone hears that the first search has run.
    if (changed)
        emit stateChanged();
    emit searchFinished(hidOk);
    if (firstDone)
        emit searched();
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
    TroubleRules::Exchange seen;
    seen.serial = x.serial;
    seen.poll = x.poll;
    seen.opened = x.opened;
    seen.denied = x.denied;
    seen.goodReport = x.opened && !wdg::isActionCommand(x.cmd) && x.written && x.answered;
    tell(m_rules.exchanged(seen));
    if (colour)
        emit indicator(colour);
    emit stateChanged();
    emit commandFinished(x.serial, x.cmd, x.result);
}

// The journal has its line before any face hears of the change.
void BoardMonitor::tell(const TroubleRules::Events &events)
{
    for (const BoardEvent &event : events) {
        log(BoardPresenter::journalLine(event));
        emit boardEvent(event);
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
    s.reported = m_reported;
    s.searched = m_searchedOnce;
    s.hidAvailable = m_hidAvailable;
    s.identified = m_identified;
    s.statusShown = m_statusShown;
    s.trouble = m_rules.trouble();
    s.troubleSerial = m_rules.troubleSerial();
    s.failedInRow = m_rules.failedInRow();
    s.pingsHeld = m_pingsHeld;
    return s;
}

WatchdogCounters BoardMonitor::watchdogCounters() const
{
    WatchdogCounters c = m_counters;
    c.identified = m_identified;
    c.reportAgeMs = m_sinceGoodReport.elapsed();
    c.failedPings = m_counters.pings - m_answeredPings;
    c.failedInRow = m_rules.failedInRow();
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
