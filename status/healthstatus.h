#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// What the health checks found, as the faces (window, web, metrics) show it.
// A value: it travels from the health thread to the GUI thread.
struct HealthCheckState {
    enum Outcome { Passed, Failed, ConfigError };
    QString name; // "command", "load", "memory", "heartbeat <path>"
    Outcome outcome = Passed;
    QString detail; // one sentence: the figure, the exit code, what is wrong
    QString reason; // a failed command's first line of standard error (bounded), or empty
};

struct HealthStatus {
    bool enabled = false;      // some check is configured
    bool ok = true;            // the last round passed (or none ran yet)
    bool pingsHeld = false;    // pings are held on purpose: the board will reset the computer
    int failuresInARow = 0;    // failed rounds since the last round that passed
    int failuresToAct = 3;     // the configured count
    quint64 failuresTotal = 0; // failed rounds since the start
    bool repairRan = false;    // the repair command ran in this streak of failures
    QString failedCheck;       // the checks that failed in the last failed round
    QStringList configErrors;  // checks that cannot run (ignored) and bad settings
    QVector<HealthCheckState> checks; // of the last round
    bool observe = false;             // observe mode: failures are reported, pings never held
    bool observeForced = false; // observe mode set by the reset-loop cap until the settings change
    bool wouldHold = false;     // observe mode: the checks would hold the pings now
    bool startDelay = false;    // within the start delay: no hold yet
    bool reboot = false;        // the action is an orderly reboot before the hold
    bool rebootRan = false;     // the reboot command ran; pings go on until its timeout
    int recentResets = 0;       // holds that ended in a reset within the reset window
    int maxResets = 3;          // the configured cap
};
