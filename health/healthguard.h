#pragma once

#include "health/healthchecks.h"
#include "status/healthstatus.h"

#include <QObject>

#include <functional>

class QThread;

namespace health
{
class Runner;
}

// The health checks of a running program: a runner on a thread of its own
// re-reads the "Health" settings and runs the checks every interval, so that
// neither a slow check nor a slow repair can delay the GUI or a ping; the
// results come back here as values. When the checks have failed often
// enough, pingsHeldChanged(true) asks the monitor core to stop pinging on
// purpose; the first round that passes releases them.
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
    // Starts the thread; the first round runs at once. Again: nothing.
    void start();
    // Stops the thread; a running command is killed. Also by the destructor.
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

private:
    void applyStatus(const HealthStatus &status);
    void applyLine(const QString &line, bool warning);
    void applyHeld(bool held, const QString &reason);

    std::function<void(const QString &)> m_journal;
    health::Readings m_readings;
    QThread *m_thread = nullptr;
    health::Runner *m_runner = nullptr; // lives on m_thread
    HealthStatus m_status;
};
