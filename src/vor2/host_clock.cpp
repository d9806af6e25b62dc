#include "vor2/host_clock.h"

#include <ctime>

ClockTime local_host_time() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ClockTime t;
    if (!localtime_r(&now, &tm)) return t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.day_of_week = tm.tm_wday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    // A leap second reads as the last ordinary one.
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return t;
}
