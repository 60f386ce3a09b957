#pragma once

#include <QString>
#include <QtGlobal>

// Program and system uptime clocks and their shared text form.

// Milliseconds since the program was loaded.
quint64 app_uptime();

// Milliseconds since the operating system booted, sleep included; 0 where the
// system offers no such count.
quint64 system_uptime();

// "hh:mm:ss" up to 5400 s, "HHh:MMm" up to 36 h, "DDd:HHh" beyond; every
// number has at least two digits.
QString uptime_text(quint64 ms);

namespace varnak
{
constexpr quint64 kUptimeSecondsLimit = 5400; // up to 1.5 h: hours, minutes, seconds
constexpr quint64 kUptimeHoursLimit = 129600; // up to 36 h: hours and minutes
} // namespace varnak
