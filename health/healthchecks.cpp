#include "health/healthchecks.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VARNAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VARNAK_SANITIZED 1
#endif
#endif
#ifndef VARNAK_SANITIZED
#define VARNAK_SANITIZED 0
#endif

namespace health
{

namespace
{

// The reason of a failed command: the first line of its standard error, at
// most this many characters.
constexpr int kMaxReason = 200;
// Standard error is read in pieces of this size; what follows the first line
// is read and dropped so that the command never blocks on a full pipe.
constexpr int kReadChunk = 4096;
// Stack of the short-lived child that sets up and executes a command.
[[maybe_unused]] constexpr size_t kSpawnStack = 64 * 1024;

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

HealthCheckState state(const QString &name, HealthCheckState::Outcome outcome,
                       const QString &detail, const QString &reason = QString())
{
    HealthCheckState s;
    s.name = name;
    s.outcome = outcome;
    s.detail = detail;
    s.reason = reason;
    return s;
}

qint64 monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `fd` to become readable, at most `ms` (< 0: no limit); false at
// the timeout or when cancelled (`cancel` may be null).
bool waitReadable(int fd, int ms, const Cancel *cancel)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (cancel && cancel->cancelled())
            return false;
        const int left = ms < 0 ? -1 : int(qMax<qint64>(0, ms - clock.elapsed()));
        const int n = ::poll(fds, 2, left);
        if (n > 0)
            return fds[0].revents != 0;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// ---- starting a command --------------------------------------------------

// What the child needs, prepared by the parent: the child shares the
// parent's memory and may only make system calls.
struct SpawnPlan {
    const char *path = nullptr;
    char *const *argv = nullptr;
    int stdinFd = -1;
    int stdoutFd = -1; // -1: keep this process' own
    int stderrFd = -1;
    volatile int *error = nullptr; // gets the errno of a failed set-up or exec
    volatile int errorValue = 0;
};

// Runs on the parent's memory with a stack of its own: no instrumentation.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
int spawnChild(void *arg)
{
    SpawnPlan *plan = static_cast<SpawnPlan *>(arg);
    // Signals are blocked by the parent for the clone: set every handler back
    // to the default before unblocking them (the kernel's sigaction layout).
    struct {
        unsigned long handler, flags, restorer, mask;
    } dfl = {0, 0, 0, 0};
    for (int sig = 1; sig < 65; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, 8);
    // Its own group, and the parent of everything it starts that is orphaned
    // (a daemon that left its group or session), so that a timeout finds all.
    if (syscall(SYS_setpgid, 0, 0) != 0 ||
        syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 ||
        syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        syscall(SYS_dup3, plan->stdinFd, 0, 0) < 0 ||
        (plan->stdoutFd >= 0 && syscall(SYS_dup3, plan->stdoutFd, 1, 0) < 0) ||
        syscall(SYS_dup3, plan->stderrFd, 2, 0) < 0) {
        *plan->error = errno;
        syscall(SYS_exit, 127);
    }
    unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    syscall(SYS_execve, plan->path, plan->argv, environ);
    *plan->error = errno;
    syscall(SYS_exit, 127);
    return 127;
}

// Starts `plan` the cheapest way from a large process: the child shares the
// parent's memory (no page tables are copied) and runs on a stack of its own
// until the exec. The parent does not wait for the exec (no wake-up): it
// keeps `plan`, its arguments and its files unchanged until the child ended,
// and a failed exec shows as exit code 127 with `plan.error` set. The pid,
// or -1 with errno set.
pid_t spawn(SpawnPlan &plan)
{
#if VARNAK_SANITIZED
    // The sanitizers' runtimes cannot run in a child that shares the
    // parent's memory: there (test builds only) a plain fork, which reports
    // a failed exec through a shared page.
    static volatile int *shared = static_cast<volatile int *>(
        ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    plan.error = shared;
    *plan.error = 0;
    const pid_t pid = ::fork();
    if (pid == 0)
        spawnChild(&plan);
    return pid;
#else
    static thread_local std::unique_ptr<char[]> stack;
    if (!stack)
        stack.reset(new char[kSpawnStack]);
    // Bound before the child runs, so that it never enters the dynamic linker.
    syscall(SYS_getpid);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.error = &plan.errorValue;
    *plan.error = 0;
    const pid_t pid = ::clone(spawnChild, stack.get() + kSpawnStack, CLONE_VM | SIGCHLD, &plan);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        errno = cloneError;
    return pid;
#endif
}

// The processes below `root`: its children, theirs, and so on.
QVector<pid_t> descendants(pid_t root)
{
    QHash<pid_t, QVector<pid_t>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.read(1024);
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // ") S ppid ..."
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[pid_t(fields.at(1).toInt())] << pid;
    }
    QVector<pid_t> found;
    QVector<pid_t> queue{root};
    while (!queue.isEmpty()) {
        const pid_t p = queue.takeLast();
        for (pid_t c : children.value(p))
            if (!found.contains(c)) {
                found << c;
                queue << c;
            }
    }
    return found;
}

// Ends a command and all it started: everything is stopped first, so that
// nothing forks while the tree is read, then killed.
void killTree(pid_t pid)
{
    ::kill(-pid, SIGSTOP);
    ::kill(pid, SIGSTOP);
    QVector<pid_t> tree;
    for (int pass = 0; pass < 3; ++pass) {
        const QVector<pid_t> found = descendants(pid);
        bool grew = false;
        for (pid_t p : found)
            if (!tree.contains(p)) {
                ::kill(p, SIGSTOP);
                tree << p;
                grew = true;
            }
        if (!grew)
            break;
    }
    for (pid_t p : qAsConst(tree))
        ::kill(p, SIGKILL);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Keeps the first line of a stream, bounded; passes everything on when
// `forward` is a file descriptor.
class FirstLine
{
public:
    explicit FirstLine(int forward) : m_forward(forward) {}
    // Reads what is there; false at the end of the stream.
    bool read(int fd)
    {
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN;
            if (n == 0)
                return false;
            if (m_forward >= 0) {
                ssize_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(m_forward, buffer + done, size_t(n - done));
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
            if (!m_complete) {
                const QByteArray bytes(buffer, int(n));
                const int end = bytes.indexOf('\n');
                m_bytes += end < 0 ? bytes : bytes.left(end);
                m_complete = end >= 0 || m_bytes.size() >= kMaxReason * 4;
            }
        }
    }
    QString text() const
    {
        QString line = QString::fromUtf8(m_bytes).trimmed();
        if (line.size() > kMaxReason)
            line = line.left(kMaxReason) + QStringLiteral("...");
        return line;
    }

private:
    int m_forward;
    QByteArray m_bytes;
    bool m_complete = false;
};

} // namespace

// ---- Cancel --------------------------------------------------------------

Cancel::Cancel() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancel::~Cancel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Cancel::cancel()
{
    m_set = true;
    const quint64 one = 1;
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
        // Already signalled many times: readable all the same.
    }
}

// ---- Round ---------------------------------------------------------------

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

QString Round::reasons() const
{
    QStringList lines;
    for (const HealthCheckState &r : results)
        if (r.outcome == HealthCheckState::Failed)
            lines << r.name + QStringLiteral(": ") + r.detail +
                         (r.reason.isEmpty() ? QString() : QStringLiteral(" (") + r.reason + ')');
    return lines.join(QStringLiteral("; "));
}

// ---- Checker -------------------------------------------------------------

// A heartbeat file as last seen: what identifies its content, and since when
// (monotonic) it has been so.
struct Checker::Seen {
    struct timespec mtime {
    };
    struct timespec ctime {
    };
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;
    qint64 sinceMs = 0;

    bool same(const struct stat &st) const
    {
        return mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
               ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec &&
               size == st.st_size && inode == st.st_ino && device == st.st_dev;
    }
};

// A stat on a thread of its own: a file system that does not answer holds
// only that thread, which is left behind (it ends with the process).
struct Checker::PendingStat {
    std::mutex mutex;
    bool done = false;
    int error = 0;
    struct stat st {
    };
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    qint64 sinceMs = 0;
    ~PendingStat()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Checker::Checker(Readings readings) : m_readings(std::move(readings))
{
    if (!m_readings.monotonicMs)
        m_readings.monotonicMs = monotonicNow;
    if (!m_readings.utcMs)
        m_readings.utcMs = []() { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_readings.stat)
        m_readings.stat = [](const char *path, struct stat *st) {
            return ::stat(path, st) == 0 ? 0 : errno;
        };
}

Checker::~Checker() = default;

Round Checker::run(const Config &config, const Cancel *cancel, bool forwardOutput)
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
        round.results << heartbeat(file, config.heartbeatMaxAge, config.timeout, cancel);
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
    if (config.action == Action::Reboot && config.reboot) {
        const QString error = commandError(*config.reboot);
        if (error.isEmpty())
            round.rebootUsable = true;
        else
            round.configErrors << QStringLiteral("reboot: ") + error;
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
                                     const Cancel *cancel, bool forwardOutput)
{
    const QString error = commandError(command);
    if (!error.isEmpty())
        return state(name, HealthCheckState::ConfigError, error);
    const QString path = command.program.contains(QLatin1Char('/'))
                             ? command.program
                             : QStandardPaths::findExecutable(command.program);

    // Everything the child uses is made here: it may only make system calls.
    QVector<QByteArray> fields{QFile::encodeName(path)};
    for (const QString &a : command.arguments)
        fields << a.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &f : fields)
        argv << f.data();
    argv << nullptr;
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("\"%1\" cannot be started (%2); it is not run")
                         .arg(command.text, QString::fromLocal8Bit(strerror(errno))));
    Fd errRead(pipeFds[0]);
    Fd errWrite(pipeFds[1]);
    // The command's end of the pipe blocks as usual.
    ::fcntl(errWrite.get(), F_SETFL, 0);

    SpawnPlan plan;
    plan.path = fields.first().constData();
    plan.argv = argv.data();
    plan.stdinFd = devNull.get();
    plan.stdoutFd = forwardOutput ? -1 : devNull.get();
    plan.stderrFd = errWrite.get();
    const pid_t pid = spawn(plan);
    if (pid < 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("\"%1\" cannot be started (%2); it is not run")
                         .arg(command.program, QString::fromLocal8Bit(strerror(errno))));
    // The pipe's write end stays open here until the end: the command's exit
    // then wakes this thread once (the pidfd), not once more for the end of
    // its standard error. Without a pidfd (a kernel before 5.3) it looks
    // every 50 ms.
    Fd pidFd(int(syscall(SYS_pidfd_open, pid, 0)));
    FirstLine reason(forwardOutput ? STDERR_FILENO : -1);
    const qint64 limitMs = qint64(timeout * 1000);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool exited = false;
    bool errOpen = true;
    bool cancelled = false;
    while (!exited) {
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd fds[3] = {{pidFd.get(), POLLIN, 0},
                         {errOpen ? errRead.get() : -1, POLLIN, 0},
                         {cancel ? cancel->fd() : -1, POLLIN, 0}};
        const int wait = pidFd.get() >= 0 ? int(left) : int(qMin<qint64>(left, 50));
        const int n = ::poll(fds, 3, wait);
        if (n < 0 && errno != EINTR)
            break;
        if (cancel && cancel->cancelled()) {
            cancelled = true;
            break;
        }
        if (errOpen && fds[1].revents)
            errOpen = reason.read(errRead.get());
        if (pidFd.get() < 0 || fds[0].revents) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            exited = r == pid;
        }
    }
    if (!exited) {
        killTree(pid);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (errOpen)
            reason.read(errRead.get());
        if (cancelled)
            return state(name, HealthCheckState::Failed,
                         tr("\"%1\" was stopped with varnak").arg(command.text), reason.text());
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" did not finish within %2 s and was killed")
                         .arg(command.text, number(timeout)),
                     reason.text());
    }
    // What it wrote before it ended (a process it left behind may hold the
    // pipe open: only what is there now).
    if (errOpen)
        reason.read(errRead.get());
    if (*plan.error != 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("\"%1\" cannot be started (%2); it is not run")
                         .arg(command.program, QString::fromLocal8Bit(strerror(*plan.error))));
    if (WIFSIGNALED(status))
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" ended by signal %2").arg(command.text).arg(WTERMSIG(status)),
                     reason.text());
    const int code = WEXITSTATUS(status);
    if (code != 0)
        return state(name, HealthCheckState::Failed,
                     tr("\"%1\" exited with %2").arg(command.text).arg(code), reason.text());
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
    bool totalOk = false;
    double kib = 0;
    double totalKib = 0;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2)
                continue;
            if (words.first() == "MemAvailable:")
                kib = words.at(1).toDouble(&ok);
            else if (words.first() == "MemTotal:")
                totalKib = words.at(1).toDouble(&totalOk);
        }
    }
    if (!ok || kib < 0)
        return state(name, HealthCheckState::ConfigError,
                     tr("MemAvailable cannot be read from %1; the check is ignored")
                         .arg(m_readings.meminfo));
    // More than the machine has can never be available.
    if (totalOk && minMiB >= totalKib / 1024.0)
        return state(name, HealthCheckState::ConfigError,
                     tr("%1 MiB is not below the machine's total memory of %2 MiB; the check is "
                        "ignored")
                         .arg(number(minMiB), QString::number(totalKib / 1024.0, 'f', 0)));
    const double mib = kib / 1024.0;
    const QString shown = QString::number(mib, 'f', 0);
    if (mib < minMiB)
        return state(name, HealthCheckState::Failed,
                     tr("%1 MiB available, below %2 MiB").arg(shown, number(minMiB)));
    return state(name, HealthCheckState::Passed,
                 tr("%1 MiB available, at least %2 MiB").arg(shown, number(minMiB)));
}

HealthCheckState Checker::heartbeat(const QString &path, double maxAgeSeconds, double timeout,
                                    const Cancel *cancel)
{
    const QString name = QStringLiteral("heartbeat ") + path;
    const qint64 now = m_readings.monotonicMs();

    // One stat at a time per file: one that still hangs is not repeated.
    std::shared_ptr<PendingStat> pending = m_pending.value(path);
    if (!pending) {
        pending = std::make_shared<PendingStat>();
        pending->sinceMs = now;
        const QByteArray file = QFile::encodeName(path);
        auto statFn = m_readings.stat;
        std::thread([pending, file, statFn]() {
            struct stat st {
            };
            const int error = statFn(file.constData(), &st);
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->done = true;
            pending->error = error;
            pending->st = st;
            const quint64 one = 1;
            if (::write(pending->fd, &one, sizeof one) < 0) {
            }
        }).detach();
    }
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        done = pending->done;
    }
    if (!done) {
        const qint64 left = qMax<qint64>(0, qint64(timeout * 1000) - (now - pending->sinceMs));
        waitReadable(pending->fd, int(left), cancel);
        std::lock_guard<std::mutex> lock(pending->mutex);
        done = pending->done;
    }
    if (!done) {
        m_pending.insert(path, pending);
        return state(name, HealthCheckState::Failed,
                     tr("the file system gave no answer within %1 s (hanging for %2 s)")
                         .arg(number(timeout),
                              QString::number(
                                  (m_readings.monotonicMs() - pending->sinceMs) / 1000.0, 'f', 1)));
    }
    m_pending.remove(path);
    const int error = pending->error;
    const struct stat st = pending->st;

    std::shared_ptr<Seen> seen = m_seen.value(path);
    if (error != 0 || !S_ISREG(st.st_mode)) {
        // A file that was there is gone: what it watched may have died (and
        // systemd removes a service's /run folder when it stops).
        if (seen && (error == ENOENT || error == ENOTDIR))
            return state(name, HealthCheckState::Failed,
                         tr("is gone; it was there %1 s ago")
                             .arg(QString::number((now - seen->sinceMs) / 1000.0, 'f', 1)));
        return state(name, HealthCheckState::ConfigError,
                     tr("not a file that can be reached (missing, a folder, or out of reach); the "
                        "check is ignored"));
    }
    const qint64 utc = m_readings.utcMs();
    const qint64 dated = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const qint64 ahead = dated - utc;
    if (!seen || !seen->same(st)) {
        const bool first = !seen;
        seen = std::make_shared<Seen>();
        seen->mtime = st.st_mtim;
        seen->ctime = st.st_ctim;
        seen->size = st.st_size;
        seen->inode = st.st_ino;
        seen->device = st.st_dev;
        // First sight: the wall clock's age is all there is; later, the
        // change happened since the last round.
        seen->sinceMs = first ? now - qMax<qint64>(0, utc - dated) : now;
        m_seen.insert(path, seen);
    }
    const double age = (now - seen->sinceMs) / 1000.0;
    const QString ageText = QString::number(age, 'f', 1);
    QString future;
    if (ahead > 1000)
        future = tr(" (dated %1 s in the future: its date or the clock was set)")
                     .arg(QString::number(ahead / 1000.0, 'f', 1));
    if (age > maxAgeSeconds)
        return state(
            name, HealthCheckState::Failed,
            tr("last changed %1 s ago, more than %2 s").arg(ageText, number(maxAgeSeconds)) +
                future);
    return state(name, HealthCheckState::Passed,
                 tr("changed %1 s ago, within %2 s").arg(ageText, number(maxAgeSeconds)) + future);
}

} // namespace health
