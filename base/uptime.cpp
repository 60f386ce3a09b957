#include "base/uptime.h"

#include <QDateTime>

#ifdef Q_OS_WIN
#include <QLibrary>
#else
#include <time.h>
#endif

namespace
{

#ifdef Q_OS_WIN
using TickCount64 = quint64(__stdcall *)();

// Looked up by name so the program still loads where the entry point is
// missing; the library object stays loaded until the program ends.
QLibrary kernel32(QStringLiteral("Kernel32"));
const TickCount64 tickCount64 = reinterpret_cast<TickCount64>(kernel32.resolve("GetTickCount64"));
#endif

bool systemClock(quint64 *ms)
{
#ifdef Q_OS_WIN
    if (!tickCount64)
        return false;
    *ms = tickCount64();
    return true;
#elif defined(CLOCK_BOOTTIME)
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return false;
    *ms = quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000;
    return true;
#else
    Q_UNUSED(ms);
    return false;
#endif
}

// Captured at static initialisation, before main(). The program's uptime is
// measured on the boot clock where there is one: it keeps counting through
// sleep like the wall clock but cannot run backwards when the wall clock is
// set back.
struct ProcessStart {
    ProcessStart() { hasBootTick = systemClock(&bootTick); }
    QDateTime time = QDateTime::currentDateTimeUtc();
    quint64 bootTick = 0;
    bool hasBootTick = false;
};
const ProcessStart processStart;

} // namespace

quint64 app_uptime()
{
    quint64 now = 0;
    if (processStart.hasBootTick && systemClock(&now) && now >= processStart.bootTick)
        return now - processStart.bootTick;
    const qint64 elapsed = processStart.time.msecsTo(QDateTime::currentDateTimeUtc());
    return elapsed > 0 ? quint64(elapsed) : 0;
}

quint64 system_uptime()
{
    quint64 ms = 0;
    return systemClock(&ms) ? ms : 0;
}

QString uptime_text(quint64 ms)
{
    constexpr quint64 msPerHour = 3600000;
    constexpr quint64 msPerDay = 86400000;
    const quint64 s = ms / 1000;
    const auto two = [](quint64 n) {
        return QStringLiteral("%1").arg(qulonglong(n), 2, 10, QLatin1Char('0'));
    };

    if (s <= varnak::kUptimeSecondsLimit)
        return QStringLiteral("%1:%2:%3")
            .arg(two(ms / msPerHour), two((s % 3600) / 60), two(s % 60));
    if (s <= varnak::kUptimeHoursLimit)
        return QStringLiteral("%1h:%2m").arg(two(ms / msPerHour), two((s % 3600) / 60));
    return QStringLiteral("%1d:%2h").arg(two(ms / msPerDay), two((s % 86400) / 3600));
}
