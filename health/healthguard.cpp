#include "health/healthguard.h"

#include "health/healthgate.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <optional>

Q_DECLARE_METATYPE(HealthStatus)

namespace
{
Q_LOGGING_CATEGORY(lcHealth, "varnak.health", QtInfoMsg)
}

namespace health
{

// The health thread's side: one round per interval, the gate, the repair.
class Runner : public QObject
{
    Q_OBJECT

public:
    explicit Runner(const Readings &readings) : m_checker(readings) {}
    std::atomic<bool> stopping{false};

    void begin()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Runner::round);
        round();
    }

    // Between rounds (the timer waits): waits the interval that the
    // settings give now, from now.
    void reschedule()
    {
        if (m_timer && m_timer->isActive())
            m_timer->start(int(load(QSettings()).interval * 1000));
    }

signals:
    void line(const QString &text, bool warning);
    void held(bool on, const QString &reason);
    void status(const HealthStatus &status);

private:
    void round()
    {
        const Config config = load(QSettings());
        if (config.enabled && (!m_announced || config != m_config))
            emit line(describe(config), false);
        m_announced = config.enabled;
        m_config = config;

        const Round r = m_checker.run(config, &stopping);
        if (stopping)
            return;
        if (r.configErrors != m_errors) {
            for (const QString &error : r.configErrors)
                if (!m_errors.contains(error))
                    emit line(tr("Health check configuration error: %1").arg(error), true);
            if (r.configErrors.isEmpty())
                emit line(tr("Health check configuration errors are gone"), false);
            m_errors = r.configErrors;
        }

        const bool wasHeld = m_gate.held();
        const Gate::Step step = m_gate.feed(r.failed(), config.failures, r.repairUsable);
        if (step.hold)
            emit held(true, r.failedChecks());
        if (step.release)
            emit held(false, QString());
        if (r.failed() && !wasHeld) {
            for (const HealthCheckState &s : r.results)
                if (s.outcome == HealthCheckState::Failed)
                    emit line(tr("Health check %1 failed (%2 of %3 in a row): %4")
                                  .arg(s.name)
                                  .arg(qMin(m_gate.streak(), config.failures))
                                  .arg(config.failures)
                                  .arg(s.detail),
                              false);
        }
        if (r.failed())
            m_lastFailed = r.failedChecks();
        if (step.runRepair) {
            emit line(tr("Health checks failed %1 in a row: running the repair command \"%2\"")
                          .arg(times(m_gate.streak()))
                          .arg(config.repair->text),
                      true);
            const HealthCheckState repaired = Checker::runCommand(
                QStringLiteral("repair"), *config.repair, config.repairTimeout, &stopping);
            if (stopping)
                return;
            emit line(tr("Repair command: %1").arg(repaired.detail), false);
        }
        if (step.hold)
            emit line(tr("Health check %1 failed %2 in a row: pings to the board are held on "
                         "purpose; the board will reset the computer when its timeout runs out")
                          .arg(r.failedChecks(), times(m_gate.streak())),
                      true);
        if (step.release)
            emit line(tr("Health checks pass again: pings resume"), true);
        if (step.endedStreak > 0)
            emit line(tr("Health checks pass again after %1 failed rounds").arg(step.endedStreak),
                      false);

        HealthStatus s;
        s.enabled = config.enabled;
        s.ok = !r.failed();
        s.pingsHeld = m_gate.held();
        s.failuresInARow = m_gate.streak();
        s.failuresToAct = config.failures;
        s.failuresTotal = m_gate.failuresTotal();
        s.repairRan = m_gate.repairRan();
        s.failedCheck = m_gate.streak() > 0 ? m_lastFailed : QString();
        s.configErrors = r.configErrors;
        s.checks = r.results;
        // With no check configured a round only looks for a new
        // configuration: the faces hear of it when something changed.
        const bool idle =
            !s.enabled && m_sent && !m_sent->enabled && s.configErrors == m_sent->configErrors &&
            s.pingsHeld == m_sent->pingsHeld && s.failuresTotal == m_sent->failuresTotal;
        if (!idle) {
            m_sent = s;
            emit status(s);
        }
        m_timer->start(int(config.interval * 1000));
    }

    static QString times(int n) { return n == 1 ? tr("once") : tr("%1 times").arg(n); }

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
        return text;
    }

    Checker m_checker;
    Gate m_gate;
    QTimer *m_timer = nullptr;
    Config m_config;
    bool m_announced = false;
    QStringList m_errors;
    QString m_lastFailed;
    std::optional<HealthStatus> m_sent; // the latest status told to the faces
};

} // namespace health

HealthGuard::HealthGuard(std::function<void(const QString &)> journal, QObject *parent)
    : QObject(parent), m_journal(std::move(journal))
{
    static const int registered = qRegisterMetaType<HealthStatus>();
    Q_UNUSED(registered);
}

HealthGuard::~HealthGuard()
{
    stop();
}

void HealthGuard::start()
{
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("health"));
    m_runner = new health::Runner(m_readings);
    m_runner->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    const auto queued = Qt::QueuedConnection;
    connect(m_runner, &health::Runner::line, this, &HealthGuard::applyLine, queued);
    connect(m_runner, &health::Runner::held, this, &HealthGuard::applyHeld, queued);
    connect(m_runner, &health::Runner::status, this, &HealthGuard::applyStatus, queued);
    health::Runner *runner = m_runner;
    QMetaObject::invokeMethod(
        runner, [runner]() { runner->begin(); }, queued);
    m_thread->start();
}

void HealthGuard::reload()
{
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
    m_runner->stopping = true;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_runner = nullptr;
}

void HealthGuard::applyLine(const QString &line, bool warning)
{
    if (warning)
        qCWarning(lcHealth).noquote() << line;
    else
        qCInfo(lcHealth).noquote() << line;
    if (m_journal)
        m_journal(line);
}

void HealthGuard::applyHeld(bool held, const QString &reason)
{
    m_status.pingsHeld = held;
    emit pingsHeldChanged(held, reason);
}

void HealthGuard::applyStatus(const HealthStatus &status)
{
    m_status = status;
    emit statusChanged();
}

#include "healthguard.moc"
