#include "monitor/boardmonitor.h"

#include "base/logoutput.h"
#include "device/wdgboard.h"
#include "health/healthguard.h"
#include "journal/qjournal.h"
#include "monitor/boardworker.h"
#include "resets/resetrecord.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QThread>
#include <QtDebug>

#include <hidapi/hidapi.h>

namespace
{

Q_LOGGING_CATEGORY(lcMonitor, "varnak.monitor", QtInfoMsg)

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
        qRegisterMetaType<MonitorEvent>();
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
    openRecord();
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
    connect(
        m_worker, &BoardWorker::journalLine, this,
        [this](const QString &line, int priority) { note(priority, line); }, queued);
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
    if (m_record) {
        // The reset-loop cap counts the holds that ended in a reset; an
        // orderly reboot is on disk before its command runs (on the health
        // thread: the record takes one writer at a time).
        if (!m_health->hasResetHolds())
            m_health->setResetHolds(m_record->holdResetTimes());
        m_health->setBeforeReboot([record = m_record.get()](const QString &cause) {
            resets::Entry entry;
            entry.at = QDateTime::currentDateTimeUtc();
            entry.action = resets::Action::Reboot;
            entry.source = resets::Source::Health;
            entry.cause = cause;
            record->append(entry);
        });
    }
    m_health->start();
    return true;
}

void BoardMonitor::stop()
{
    m_health->stop();
    if (m_record)
        m_record->close(QDateTime::currentDateTimeUtc());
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

void BoardMonitor::reset(const resets::Requester &by)
{
    commandAsked(wdg::CmdReset, by);
}

void BoardMonitor::hardReset(const resets::Requester &by)
{
    commandAsked(wdg::CmdHardReset, by);
}

void BoardMonitor::shutDown(const resets::Requester &by)
{
    commandAsked(wdg::CmdShutDown, by);
}

// The journal keeps its line as ever; standard error and the record also
// say who asked. The record is on the disk before the command is queued.
void BoardMonitor::commandAsked(quint8 cmd, const resets::Requester &by)
{
    QString line = QStringLiteral("System reset");
    resets::Action action = resets::Action::Reset;
    if (cmd == wdg::CmdHardReset) {
        line = QStringLiteral("System hard reset");
        action = resets::Action::HardReset;
    } else if (cmd == wdg::CmdShutDown) {
        line = QStringLiteral("System shut down");
        action = resets::Action::ShutDown;
    }
    const QString who = resets::requesterText(by);
    const QString told = QStringLiteral("%1, asked by %2").arg(line, who);
    note(varnak::LogNotice, line, told);
    if (m_record) {
        resets::Entry entry;
        entry.at = QDateTime::currentDateTimeUtc();
        entry.action = action;
        entry.source = by.source;
        entry.serial = wdg::printable(m_selected);
        entry.cause = who;
        m_record->append(entry);
    }
    command(m_selected, cmd);
    tellEvent(MonitorEvent::Command, wdg::printable(m_selected), told, who);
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

// A hold is on the disk before the board thread hears of it; a release goes
// to the board thread first, so that the ping is not kept waiting.
void BoardMonitor::setPingsHeld(bool held, const QString &reason)
{
    const QString serial = wdg::printable(m_selected);
    resets::Entry entry;
    entry.action = held ? resets::Action::Hold : resets::Action::Release;
    entry.source = resets::Source::Health;
    entry.serial = serial;
    QString text;
    if (held) {
        entry.cause = holdCause(reason);
        text = QStringLiteral("Pings to watchdog %1 are held by the health check (%2): the "
                              "board will reset the computer when its timeout runs out")
                   .arg(serial, entry.cause);
    } else {
        text = QStringLiteral("Health checks pass again: pings to watchdog %1 resume").arg(serial);
    }
    if (held && m_record) {
        entry.at = QDateTime::currentDateTimeUtc();
        m_record->append(entry);
    }
    m_pingsHeld = held;
    post([held](BoardWorker *w) { w->setPingsHeld(held); });
    if (!held && m_record) {
        entry.at = QDateTime::currentDateTimeUtc();
        m_record->append(entry, false);
    }
    tellEvent(held ? MonitorEvent::Hold : MonitorEvent::Release, serial, text, entry.cause);
    emit stateChanged();
}

// The failed checks with what they found ("command failed: exited with 2").
// The health checks tell the hold before the status of its round: the
// details are those of the round before, which failed too.
QString BoardMonitor::holdCause(const QString &reason) const
{
    const QStringList names = reason.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    QStringList causes;
    for (const HealthCheckState &c : m_health->status().checks) {
        if (c.outcome == HealthCheckState::Failed && names.contains(c.name))
            causes << QStringLiteral("%1 failed: %2").arg(c.name, c.detail);
    }
    if (causes.isEmpty())
        return QStringLiteral("%1 failed").arg(reason);
    return causes.join(QStringLiteral("; "));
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

void BoardMonitor::note(int priority, const QString &line, const QString &diagnostic)
{
    log(line);
    varnak::logEvent(varnak::LogPriority(priority), diagnostic.isEmpty() ? line : diagnostic,
                     lcMonitor());
}

void BoardMonitor::tellEvent(MonitorEvent::Kind kind, const QString &serial, const QString &text,
                             const QString &cause)
{
    MonitorEvent e;
    e.kind = kind;
    e.serial = serial;
    e.state = stateWord();
    e.cause = cause;
    e.text = text;
    e.at = QDateTime::currentDateTime();
    emit event(e);
}

// The board's condition as the presenter decides it, one word for scripts.
QString BoardMonitor::stateWord() const
{
    switch (BoardPresenter::present(watchdogSnapshot()).condition) {
    case BoardCondition::Starting:
        return QStringLiteral("starting");
    case BoardCondition::HidFailed:
        return QStringLiteral("hid_failed");
    case BoardCondition::NoBoard:
        return QStringLiteral("no_board");
    case BoardCondition::Identifying:
        return QStringLiteral("identifying");
    case BoardCondition::Answering:
        return QStringLiteral("answering");
    case BoardCondition::NotAnswering:
        return QStringLiteral("not_answering");
    case BoardCondition::NoPermission:
        return QStringLiteral("no_permission");
    case BoardCondition::NotPinged:
        return QStringLiteral("not_pinged");
    }
    return QString();
}

// At the first start: the run before may have ended in a reset of the
// computer; it is told once, here.
void BoardMonitor::openRecord()
{
    if (m_record)
        return;
    m_record = std::make_unique<ResetRecord>(ResetRecord::stateFolder());
    const std::optional<resets::Entry> found =
        m_record->open(ResetRecord::bootId(), QDateTime::currentDateTimeUtc());
    connect(this, &BoardMonitor::heartbeat, this, [this]() { m_record->alive(); });
    if (!found)
        return;
    const QString text = resets::reportText(*found);
    note(varnak::LogWarning, text);
    tellEvent(MonitorEvent::Reset, found->serial, text, found->cause);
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
    // The record must not take a command that never reached the board for
    // what reset the computer.
    if (m_record && wdg::isActionCommand(x.cmd) && !x.written && x.cmd != wdg::CmdRebootToDfu) {
        resets::Entry entry;
        entry.at = QDateTime::currentDateTimeUtc();
        entry.action = resets::Action::NotSent;
        entry.serial = wdg::printable(x.serial);
        m_record->append(entry, false);
    }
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
        const QString line = BoardPresenter::journalLine(event);
        // Trouble is an error of the system journal, its end a notice.
        note(event.kind == BoardEvent::AnswersAgain ? varnak::LogNotice : varnak::LogError, line);
        emit boardEvent(event);
        tellEvent(MonitorEvent::Board, event.serial, line);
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

void BoardMonitor::statusReset(const resets::Requester &by)
{
    reset(by);
    emit remoteReset();
}

void BoardMonitor::statusHardReset(const resets::Requester &by)
{
    hardReset(by);
    emit remoteHardReset();
}

resets::History BoardMonitor::resetHistory() const
{
    return m_record ? m_record->history() : resets::History();
}
