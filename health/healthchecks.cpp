#include "health/healthchecks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>
#include <unistd.h>

namespace health
{

namespace
{

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// The command's processes form a group of their own, so that a timeout kills
// what a script started too, not only the script.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

HealthCheckState state(const QString &name, HealthCheckState::Outcome outcome,
                       const QString &detail)
{
    HealthCheckState s;
    s.name = name;
    s.outcome = outcome;
    s.detail = detail;
    return s;
}

} // namespace

bool Round::failed() const
{
    for (const HealthCheckState &r : results)
        if (r.outcome == HealthCheckState::Failed)
            return true;
    return false;
}

QString Round::failedChecks() const
{
    QStringList names;
    for (const HealthCheckState &r : results)
        if (r.outcome == HealthCheckState::Failed)
            names << r.name;
    return names.join(QStringLiteral(", "));
}

Round Checker::run(const Config &config, const std::atomic<bool> *cancel, bool forwardOutput) const
{
    Round round;
    round.configErrors = config.errors;
    if (config.command)
        round.results << runCommand(QStringLiteral("command"), *config.command, config.timeout,
                                    cancel, forwardOutput);
    if (config.maxLoad > 0)
        round.results << load(config.maxLoad);
    if (config.minMemory > 0)
        round.results << memory(config.minMemory);
    for (const QString &file : config.heartbeatFiles)
        round.results << heartbeat(file, config.heartbeatMaxAge);
    for (const HealthCheckState &r : qAsConst(round.results))
        if (r.outcome == HealthCheckState::ConfigError)
            round.configErrors << r.name + QStringLiteral(": ") + r.detail;
    if (config.repair) {
        const QString error = commandError(*config.repair);
        if (error.isEmpty())
            round.repairUsable = true;
        else
            round.configErrors << QStringLiteral("repair: ") + error;
    }
    return round;
}

QString Checker::commandError(const Command &command)
{
    const QString program = command.program;
    if (!program.contains(QLatin1Char('/'))) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return tr("program \"%1\" is not found in PATH; it is not run").arg(program);
        return QString();
    }
    const QFileInfo info(program);
    if (!info.exists())
        return tr("program \"%1\" does not exist; it is not run").arg(program);
    if (!info.isFile() || !info.isExecutable())
        return tr("\"%1\" is not an executable file; it is not run").arg(program);
    return QString();
}

HealthCheckState Checker::runCommand(const QString &name, const Command &command, double timeout,
                                     const std::atomic<bool> *cancel, bool forwardOutput)
{
    const QString error = commandError(command);
    if (!error.isEmpty())
        return state(name, HealthCheckState::ConfigError, error);

    GroupProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (forwardOutput) {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.start();
    if (!process.waitForStarted(-1))
        return state(name, HealthCheckState::ConfigError,
                     tr("\"%1\" cannot be started (%2); it is not run")
                         .arg(command.program, process.errorString()));

    const qint64 limitMs = qint64(timeout * 1000);
    QElapsedTimer clock;
    clock.start();
    bool finished = false;
    while (!finished && clock.elapsed() < limitMs && !(cancel && cancel->load()))
        finished = process.waitForFinished(int(qBound<qint64>(1, limitMs - clock.elapsed(), 50)));
    if (!finished) {
        const qint64 pid = process.processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" did not finish within %2 s and was killed")
                         .arg(command.text, number(timeout)));
    }
    if (process.exitStatus() == QProcess::CrashExit)
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" ended by a signal").arg(command.text));
    if (process.exitCode() != 0)
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" exited with %2").arg(command.text).arg(process.exitCode()));
    return state(name, HealthCheckState::Passed, tr("\"%1\" exited with 0").arg(command.text));
}

HealthCheckState Checker::load(double maxLoad) const
{
    const QString name = QStringLiteral("load");
    QFile file(m_readings.loadavg);
    bool ok = false;
    double load = 0;
    if (file.open(QIODevice::ReadOnly))
        load = QString::fromLatin1(file.read(256)).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    if (!ok || load < 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("%1 cannot be read; the check is ignored").arg(m_readings.loadavg));
    if (load > maxLoad)
        return state(name, HealthCheckState::Failed,
                     tr("1-minute load average %1 is above %2").arg(number(load), number(maxLoad)));
    return state(name, HealthCheckState::Passed,
                 tr("1-minute load average %1, at most %2").arg(number(load), number(maxLoad)));
}

HealthCheckState Checker::memory(double minMiB) const
{
    const QString name = QStringLiteral("memory");
    QFile file(m_readings.meminfo);
    bool ok = false;
    double kib = 0;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("MemAvailable:")) {
                const QList<QByteArray> words = line.simplified().split(' ');
                if (words.size() >= 2)
                    kib = words.at(1).toDouble(&ok);
                break;
            }
        }
    }
    if (!ok || kib < 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("MemAvailable cannot be read from %1; the check is ignored")
                         .arg(m_readings.meminfo));
    const double mib = kib / 1024.0;
    const QString shown = QString::number(mib, 'f', 0);
    if (mib < minMiB)
        return state(name, HealthCheckState::Failed,
                     tr("%1 MiB available, below %2 MiB").arg(shown, number(minMiB)));
    return state(name, HealthCheckState::Passed,
                 tr("%1 MiB available, at least %2 MiB").arg(shown, number(minMiB)));
}

HealthCheckState Checker::heartbeat(const QString &path, double maxAgeSeconds)
{
    const QString name = QStringLiteral("heartbeat ") + path;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return state(name, HealthCheckState::ConfigError,
                     tr("not a file that can be reached (missing, a folder, or out of reach); the "
                        "check is ignored"));
    const QDateTime changed = info.lastModified();
    // A time in the future (a clock set back) counts as fresh.
    const double age = qMax<qint64>(0, changed.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    const QString ageText = QString::number(age, 'f', 1);
    if (age > maxAgeSeconds)
        return state(
            name, HealthCheckState::Failed,
            tr("last changed %1 s ago, more than %2 s").arg(ageText, number(maxAgeSeconds)));
    return state(name, HealthCheckState::Passed,
                 tr("changed %1 s ago, within %2 s").arg(ageText, number(maxAgeSeconds)));
}

} // namespace health
