// LocalTime: the local clock's calendar time, the one place the system asks for it (the
// session's DEF line, the names of registry hives kept aside). One implementation per
// system (posix/LocalTimePosix.cpp: localtime_r). Any thread.
#pragma once

#include <ctime>
#include <optional>

namespace kelvora {

struct LocalTime {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;   // 0 to 23
    int minute = 0; // 0 to 59
    int second = 0; // 0 to 60
};

// The local time of `when`; nothing when the system cannot convert it.
std::optional<LocalTime> LocalTimeAt(std::time_t when);
// The local time now.
std::optional<LocalTime> LocalTimeNow();

} // namespace kelvora
