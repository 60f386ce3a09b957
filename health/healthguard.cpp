/*
 * Runs the health checks on their own thread and carries their verdicts back to the owning thread.
 * A Runner, moved to that thread, rereads the settings each round, runs the Checker, feeds the
 * verdict to its Gate and carries out the step, running the repair and reboot commands there and
 * then. Its signals reach HealthGuard through queued connections, which log and journal the lines
 * and keep the latest status. start() must come before reload(); stop() cancels, joins and drops
 * the runner.
 */
#include "health/healthguard.h"

#include "health/healthgate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <optional>

#include <time.h>

// Together with qRegisterMetaType in the constructor, this lets HealthStatus travel through the
// queued status signal.
Q_DECLARE_METATYPE(HealthStatus)

namespace
{
Q_LOGGING_CATEGORY(lcHealth, "varnak.health", QtInfoMsg)

// A settings file saved by replacing it shows as several changes in a row:
// they are read once, this long after the first.
constexpr int kSettingsSettleMs = 200;

// The monotonic clock does not jump when the wall clock is set; tv_sec 5 and tv_nsec 250,000,000
// give 5250 ms.
qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

namespace health
{

// The health thread's side: reads the settings, runs the rounds, carries out
// what the gate decides.
class Runner : public QObject
{
    Q_OBJECT

public:
    // Built on the guard's thread; the gate takes its start on both clocks here, so the start
    // delay counts from the runner's creation.
    Runner(const Readings &readings, const QVector<qint64> &resetHolds,
           std::function<void(const QString &)> beforeReboot)
        : m_checker(readings),
          m_gate(monotonicMs(), QDateTime::currentMSecsSinceEpoch(), resetHolds),
          m_beforeReboot(std::move(beforeReboot))
    {
    }
    // Set from the guard's thread by stop(); checked after every blocking check or command so the
    // thread can quit.
    Cancel cancel;

    // Called through a queued call once the thread runs, so the timers and watcher, children of
    // this runner, live on the health thread. The first round runs at once.
    void begin()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Runner::round);
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, &Runner::deadline);
        m_settle = new QTimer(this);
        m_settle->setSingleShot(true);
        m_settle->setInterval(kSettingsSettleMs);
        connect(m_settle, &QTimer::timeout, this, &Runner::settingsTouched);
        m_settingsFile = QSettings().fileName();
        m_watcher = new QFileSystemWatcher(this);
        // Each change restarts the settle timer, so a burst of changes is read once,
        // kSettingsSettleMs after its latest one.
        connect(m_watcher, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle,
                qOverload<>(&QTimer::start));
        watch();
        round();
    }

    // Between rounds (the timer waits): waits the interval that the
    // settings give now, from now.
    void reschedule()
    {
        // Only while the round timer waits: during a round, or with no check configured, the timer
        // is not active and nothing is started.
        if (m_timer && m_timer->isActive())
            m_timer->start(int(load(QSettings()).interval * 1000));
    }

signals:
    void line(const QString &text, bool warning);
    void held(bool on, const QString &reason);
    void status(const HealthStatus &status);
    void notice(const QString &title, const QString &text, bool critical);

private:
    // The settings file and its folder: an editor or QSettings replaces the
    // file (a new inode), which ends a watch on the file alone.
    void watch()
    {
        // Paths that exist are added again each time, because replacing the file ends the watch on
        // it; the folder watch also catches a settings file that appears later.
        const QString dir = QFileInfo(m_settingsFile).absolutePath();
        if (!m_watcher->directories().contains(dir) && QFileInfo::exists(dir))
            m_watcher->addPath(dir);
        if (!m_watcher->files().contains(m_settingsFile) && QFileInfo::exists(m_settingsFile))
            m_watcher->addPath(m_settingsFile);
    }

    void settingsTouched()
    {
        watch();
        // Compares with the last configuration read, so a save that changes nothing does not start
        // an extra round.
        if (load(QSettings()) != m_config)
            round();
    }

    void round()
    {
        // A round started by a settings change must not leave the waiting timer to start a second
        // one.
        m_timer->stop();
        const Config config = load(QSettings());
        // The first read is never a change, so it neither ends a forced observe mode nor logs a
        // second description.
        const bool changed = m_configRead && config != m_config;
        if (changed && m_gate.observeForced())
            emit line(tr("The health settings changed: the observe mode that the reset-loop cap "
                         "set ends"),
                      true);
        if (changed)
            m_gate.settingsChanged();
        if (config.enabled && (!m_announced || changed))
            emit line(describe(config), false);
        m_announced = config.enabled;
        m_configRead = true;
        m_config = config;

        Round r;
        if (config.enabled) {
            r = m_checker.run(config, &cancel);
            // A cancelled run returns without publishing or rescheduling, as the thread is
            // quitting.
            if (cancel.cancelled())
                return;
        } else {
            r.configErrors = config.errors;
        }
        // Errors are logged only when the set changes: each new error once, and one line when all
        // are gone.
        if (r.configErrors != m_errors) {
            for (const QString &error : r.configErrors)
                if (!m_errors.contains(error))
                    emit line(tr("Health check configuration error: %1").arg(error), true);
            if (r.configErrors.isEmpty())
                emit line(tr("Health check configuration errors are gone"), false);
            m_errors = r.configErrors;
        }

        m_policy = Policy::from(config, r.repairUsable, r.rebootUsable);
        // Taken before the gate decides, so per-check failures are not logged again every round
        // while a hold, would-be hold or reboot is under way.
        const bool wasActing = m_gate.held() || m_gate.wouldHold() || m_gate.rebootRunning();
        // Without a check nothing is decided, but held pings are released.
        const bool decide = config.enabled || m_gate.held() || m_gate.wouldHold();
        // With decide false the gate is not called at all, so the streak and the start delay see
        // no round.
        const Gate::Step step =
            decide ? m_gate.round(monotonicMs(), r.failed(), m_policy) : Gate::Step();
        if (r.failed())
            m_lastFailed = r.failedChecks();
        if (r.failed() && !wasActing)
            for (const HealthCheckState &s : r.results)
                if (s.outcome == HealthCheckState::Failed)
                    emit line(tr("Health check %1 failed (%2 of %3 in a row): %4")
                                  .arg(s.name)
                                  .arg(qMin(m_gate.streak(), config.failures))
                                  .arg(config.failures)
                                  .arg(withReason(s)),
                              false);
        carryOut(step, r);
        publish(r);
        // With no check configured nothing wakes this thread but a change
        // of the settings file.
        if (config.enabled && !cancel.cancelled())
            m_timer->start(int(step.nextRoundInMs));
    }

    void carryOut(const Gate::Step &step, const Round &r)
    {
        const Config &c = m_config;
        // The steps are carried out in a fixed order: cap notice, release, start delay, repair,
        // would-be hold, reboot, hold, ended streak.
        if (step.observeForced) {
            const QString text =
                tr("%1 holds ended in a reset within the last %2 s, more than %3 "
                   "(Health/MaxResets): the health checks switched to observe mode by themselves "
                   "and hold no pings until the settings change or \"varnak --reset-health\" "
                   "runs")
                    .arg(m_gate.recentResets(m_policy))
                    .arg(c.resetWindow)
                    .arg(c.maxResets);
            emit line(text, true);
            emit notice(tr("Health checks in observe mode"), text, true);
        }
        // The gate sets a would-be hold when it releases for a switch to observe mode, which tells
        // that release from a passing round.
        if (step.release && m_gate.wouldHold()) {
            emit held(false, QString());
            emit line(tr("Health checks in observe mode: pings resume"), true);
        } else if (step.release) {
            emit held(false, QString());
            emit line(tr("Health checks pass again: pings resume"), true);
        }
        if (step.startDelay)
            emit line(tr("Health checks failed %1 within the start delay of %2 s: no action "
                         "until it is over")
                          .arg(times(m_gate.streak()))
                          .arg(c.startDelay),
                      true);
        if (step.wouldRepair)
            emit line(tr("Health checks failed %1 in a row: in observe mode the repair command "
                         "\"%2\" is not run")
                          .arg(times(m_gate.streak()), c.repair->text),
                      true);
        if (step.runRepair) {
            emit line(tr("Health checks failed %1 in a row: running the repair command \"%2\"")
                          .arg(times(m_gate.streak()), c.repair->text),
                      true);
            const HealthCheckState repaired =
                Checker::runCommand(QStringLiteral("repair"), *c.repair, c.repairTimeout, &cancel);
            // Cancelled: the rest of the step is dropped as the thread quits.
            if (cancel.cancelled())
                return;
            emit line(tr("Repair command: %1").arg(withReason(repaired)), false);
        }
        if (step.wouldHold) {
            const QString text =
                tr("Health check %1 failed %2 in a row: the pings would be held now; in observe "
                   "mode they go on")
                    .arg(r.failedChecks(), times(m_gate.streak()));
            emit line(text, true);
            emit notice(tr("Pings would be held"), text, true);
        }
        if (step.wouldHoldEnds)
            emit line(tr("Health checks pass again (observe mode)"), false);
        if (step.runReboot)
            reboot(r);
        if (step.hold)
            hold(r.failedChecks(),
                 tr("Health check %1 failed %2 in a row: pings to the board are held on "
                    "purpose; the board will reset the computer when its timeout runs out")
                     .arg(r.failedChecks(), times(m_gate.streak())));
        if (step.endedStreak > 0)
            emit line(tr("Health checks pass again after %1 failed rounds").arg(step.endedStreak),
                      false);
    }

    // Runs the reboot command in this thread; a failure holds the pings at once, success arms the
    // deadline for what is left of the timeout.
    void reboot(const Round &r)
    {
        const Config &c = m_config;
        emit line(tr("Health check %1 failed %2 in a row: running the reboot command \"%3\"; the "
                     "pings go on for %4 s, then they are held")
                      .arg(r.failedChecks(), times(m_gate.streak()), c.reboot->text)
                      .arg(c.rebootTimeout),
                  true);
        if (m_beforeReboot) {
            QStringList causes;
            for (const HealthCheckState &s : r.results)
                if (s.outcome == HealthCheckState::Failed)
                    causes << QStringLiteral("%1 failed: %2").arg(s.name, s.detail);
            m_beforeReboot(causes.join(QStringLiteral("; ")));
        }
        const qint64 started = monotonicMs();
        const HealthCheckState done =
            Checker::runCommand(QStringLiteral("reboot"), *c.reboot, c.rebootTimeout, &cancel);
        if (cancel.cancelled())
            return;
        const bool ok = done.outcome == HealthCheckState::Passed;
        emit line(tr("Reboot command: %1").arg(withReason(done)), !ok);
        // The gate holds at once only when the command failed and its deadline was still pending.
        const Gate::Step after = m_gate.rebootEnded(ok);
        if (after.hold) {
            hold(r.failedChecks(), tr("The reboot command failed: pings to the board are held on "
                                      "purpose; the board will reset the computer when its "
                                      "timeout runs out"));
            return;
        }
        m_deadline->start(
            int(qMax<qint64>(0, m_policy.rebootTimeoutMs - (monotonicMs() - started))));
    }

    void deadline()
    {
        // Called by the deadline timer, between rounds and not from a round.
        const Gate::Step step = m_gate.deadline(monotonicMs());
        if (step.deadlineInMs >= 0)
            m_deadline->start(int(step.deadlineInMs));
        if (!step.hold)
            return;
        // m_lastFailed names the checks of the latest failed round, since no Round is at hand
        // here.
        hold(m_lastFailed, tr("The computer still runs %1 s after the reboot command: pings to "
                              "the board are held on purpose; the board will reset it when its "
                              "timeout runs out")
                               .arg(m_config.rebootTimeout));
        // Republishes the latest round so the status shows the pings as held.
        publish(m_last);
    }

    void hold(const QString &checks, const QString &text)
    {
        // The held signal carries the failed check names as its reason; the longer text goes only
        // to the log.
        emit held(true, checks);
        emit line(text, true);
    }

    void publish(const Round &r)
    {
        // Kept so that deadline() can publish again with the same results.
        m_last = r;
        HealthStatus s;
        s.enabled = m_config.enabled;
        s.ok = !r.failed();
        s.pingsHeld = m_gate.held();
        s.failuresInARow = m_gate.streak();
        s.failuresToAct = m_config.failures;
        s.failuresTotal = m_gate.failuresTotal();
        s.repairRan = m_gate.repairRan();
        // A failed check is shown only while a streak lasts, though m_lastFailed stays set after
        // it.
        s.failedCheck = m_gate.streak() > 0 ? m_lastFailed : QString();
        s.configErrors = r.configErrors;
        s.checks = r.results;
        s.observe = m_gate.observing(m_policy);
        s.observeForced = m_gate.observeForced();
        s.wouldHold = m_gate.wouldHold();
        s.startDelay = m_config.enabled && m_gate.inStartDelay(monotonicMs(), m_policy);
        s.reboot = m_config.action == Action::Reboot;
        s.rebootRan = m_gate.rebootRunning();
        s.recentResets = m_gate.recentResets(m_policy);
        s.maxResets = m_config.maxResets;
        // With no check configured a round only looks for a new
        // configuration: the faces hear of it when something changed.
        const bool idle =
            !s.enabled && m_sent && !m_sent->enabled && s.configErrors == m_sent->configErrors &&
            s.pingsHeld == m_sent->pingsHeld && s.failuresTotal == m_sent->failuresTotal &&
            s.observeForced == m_sent->observeForced;
        // The first status is always sent, as m_sent is empty then.
        if (!idle) {
            m_sent = s;
            emit status(s);
        }
    }

    static QString withReason(const HealthCheckState &s)
    {
        // "detail: reason", or the detail alone when there is no reason.
        return s.reason.isEmpty() ? s.detail : s.detail + QStringLiteral(": ") + s.reason;
    }

    // 1 gives "once", 3 gives "3 times".
    static QString times(int n) { return n == 1 ? tr("once") : tr("%1 times").arg(n); }

    // The one-line summary logged when checks become enabled or the settings change; it names only
    // the checks that the configuration kept.
    static QString describe(const Config &c)
    {
        QStringList checks;
        if (c.command)
            checks << tr("command \"%1\" (at most %2 s)").arg(c.command->text).arg(c.timeout);
        if (c.maxLoad > 0)
            checks << tr("1-minute load at most %1").arg(c.maxLoad);
        if (c.minMemory > 0)
            checks << tr("at least %1 MiB available").arg(c.minMemory);
        for (const QString &file : c.heartbeatFiles)
            checks << tr("%1 changed within %2 s").arg(file).arg(c.heartbeatMaxAge);
        QString text =
            tr("Health checks every %1 s: %2; pings are held after %3 failed rounds "
               "in a row")
                .arg(c.interval)
                .arg(checks.isEmpty() ? tr("none that can run") : checks.join(QStringLiteral(", ")))
                .arg(c.failures);
        if (c.repair)
            text += tr(", after the repair command \"%1\" did not help").arg(c.repair->text);
        if (c.action == Action::Reboot && c.reboot)
            text += tr(", %1 s after the reboot command \"%2\"")
                        .arg(c.rebootTimeout)
                        .arg(c.reboot->text);
        if (c.startDelay > 0)
            text += tr("; none within %1 s of the start").arg(c.startDelay);
        if (c.mode == Mode::Observe)
            text += tr("; observe mode: nothing is held or run, only reported");
        return text;
    }

    Checker m_checker;
    Gate m_gate;
    std::function<void(const QString &)> m_beforeReboot; // the reset record's line
    Policy m_policy;
    QTimer *m_timer = nullptr;
    QTimer *m_deadline = nullptr;
    QTimer *m_settle = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_settingsFile;
    Config m_config;
    // False until the first round has read the settings.
    bool m_configRead = false;
    // Whether the checks were enabled at the last round, so the description is logged again when
    // they turn back on.
    bool m_announced = false;
    // The configuration errors logged so far, to log only new ones.
    QStringList m_errors;
    QString m_lastFailed;
    Round m_last;
    std::optional<HealthStatus> m_sent; // the latest status told to the faces
};

} // namespace health

// The function-local static registers the metatype once, however many guards are made.
HealthGuard::HealthGuard(std::function<void(const QString &)> journal, QObject *parent)
    : QObject(parent), m_journal(std::move(journal))
{
    static const int registered = qRegisterMetaType<HealthStatus>();
    Q_UNUSED(registered);
}

HealthGuard::~HealthGuard()
{
    // The health thread must end before the guard and its runner go away.
    stop();
}

void HealthGuard::start()
{
    // Starting twice keeps the running thread.
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("health"));
    m_runner =
        new health::Runner(m_readings, m_resetHolds.value_or(QVector<qint64>()), m_beforeReboot);
    m_runner->moveToThread(m_thread);
    // The runner is deleted once the thread has finished, not by the guard.
    connect(m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    const auto queued = Qt::QueuedConnection;
    connect(m_runner, &health::Runner::line, this, &HealthGuard::applyLine, queued);
    connect(m_runner, &health::Runner::held, this, &HealthGuard::applyHeld, queued);
    connect(m_runner, &health::Runner::status, this, &HealthGuard::applyStatus, queued);
    connect(m_runner, &health::Runner::notice, this, &HealthGuard::notice, queued);
    health::Runner *runner = m_runner;
    // Queued, so begin() runs on the health thread as soon as its event loop starts below.
    QMetaObject::invokeMethod(
        runner, [runner]() { runner->begin(); }, queued);
    m_thread->start();
}

void HealthGuard::reload()
{
    // Before start() or after stop() there is no runner to tell.
    if (!m_runner)
        return;
    health::Runner *runner = m_runner;
    QMetaObject::invokeMethod(
        runner, [runner]() { runner->reschedule(); }, Qt::QueuedConnection);
}

void HealthGuard::stop()
{
    if (!m_thread)
        return;
    // Cancelling before quit() lets a blocking check or command return, so wait() is not held
    // until its timeout.
    m_runner->cancel.cancel();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // The runner itself is deleted by its deleteLater, not here.
    m_runner = nullptr;
}

void HealthGuard::applyLine(const QString &line, bool warning)
{
    // Warnings and info lines alike reach the journal callback, when one is set.
    if (warning)
        qCWarning(lcHealth).noquote() << line;
    else
        qCInfo(lcHealth).noquote() << line;
    if (m_journal)
        m_journal(line);
}

void HealthGuard::applyHeld(bool held, const QString &reason)
{
    // The cached status shows the hold at once, before the next full status arrives.
    m_status.pingsHeld = held;
    emit pingsHeldChanged(held, reason);
}

void HealthGuard::applyStatus(const HealthStatus &status)
{
    m_status = status;
    emit statusChanged();
}

#include "healthguard.moc"
