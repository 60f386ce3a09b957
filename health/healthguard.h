#pragma once

#include "health/healthchecks.h"
#include "status/healthstatus.h"

#include <QObject>

#include <functional>
#include <optional>

class QThread;

namespace health
{
class Runner;

} // namespace health

// The health checks of a running program: a runner on a thread of its own
// re-reads the "Health" settings and runs the checks every interval, so that
// neither a slow check nor a slow repair can delay the GUI or a ping; the
// results come back here as values. health::Gate decides; the runner carries
// it out. When the checks have failed often enough, pingsHeldChanged(true)
// asks the monitor core to stop pinging on purpose; the first round that
// passes releases them. With no check configured the thread sleeps until the
// settings file changes.
//
// Lives on the GUI thread; its journal lines go to the function given.
class HealthGuard : public QObject
{
    Q_OBJECT

public:
    explicit HealthGuard(std::function<void(const QString &)> journal, QObject *parent = nullptr);
    ~HealthGuard() override;

    // Where the load and memory figures are read (tests); before start().
    void setReadings(const health::Readings &readings) { m_readings = readings; }
    // When earlier holds (or orderly reboots) ended in a reset of the
    // computer, UTC milliseconds, for the reset-loop cap ("Health/MaxResets"
    // within "Health/ResetWindow"); before start(). The monitor core reads
    // them from the reset record.
    void setResetHolds(const QVector<qint64> &utcMs) { m_resetHolds = utcMs; }
    bool hasResetHolds() const { return m_resetHolds.has_value(); }
    // Called on the health thread just before the reboot command runs, with
    // the failed checks and their details: the reset record has the reboot
    // on disk before it can happen. Before start().
    void setBeforeReboot(std::function<void(const QString &cause)> f)
    {
        m_beforeReboot = std::move(f);
    }
    // Starts the thread; the first round runs at once. Again: nothing.
    void start();
    // Stops the thread at once; a running command is killed with all it
    // started, a hanging file system is left behind. Also by the destructor.
    void stop();
    // The settings were read anew (SIGHUP): the wait for the next round
    // starts again with the interval they give now, so a shorter one takes
    // effect at once. A round in progress ends first.
    void reload();

    HealthStatus status() const { return m_status; }
    bool pingsHeld() const { return m_status.pingsHeld; }

signals:
    // Pings are held (true, `reason` names the failed check) or resume.
    void pingsHeldChanged(bool held, const QString &reason);
    void statusChanged();
    // Something an admin must hear of at once beyond the journal (a would-be
    // hold in observe mode, the reset-loop cap): a tray message.
    void notice(const QString &title, const QString &text, bool critical);

private:
    void applyStatus(const HealthStatus &status);
    void applyLine(const QString &line, bool warning);
    void applyHeld(bool held, const QString &reason);

    std::function<void(const QString &)> m_journal;
    health::Readings m_readings;
    std::optional<QVector<qint64>> m_resetHolds;
    std::function<void(const QString &)> m_beforeReboot;
    QThread *m_thread = nullptr;
    health::Runner *m_runner = nullptr; // lives on m_thread
    HealthStatus m_status;
};
