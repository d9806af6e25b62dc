// The host's local date and time, as the clock chip and the Radevo Rod see it.
//
// Both devices take the time through a replaceable source, so a test can set
// the host clock instead of reading the real one.
#pragma once

#include <cstdint>
#include <functional>

struct ClockTime {
    int32_t year = 2000;      // full year, e.g. 2024
    int32_t month = 1;        // 1..12
    int32_t day = 1;          // 1..31
    int32_t day_of_week = 6;  // 0 = Sunday
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

using HostTimeSource = std::function<ClockTime()>;

// The host's local time now.
ClockTime local_host_time();
