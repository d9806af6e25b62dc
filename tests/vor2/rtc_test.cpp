#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "ground/state.h"
#include "vor2/rp5c01.h"
#include "vor2/rtcif.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

ClockTime at(int y, int mo, int d, int h, int mi, int s) {
    ClockTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.day_of_week = RP5C01::day_of_week(y, mo, d);
    return t;
}

struct RtcFixture : DeviceFixture {
    ScratchDir dir;
    ClockTime host_now = at(2024, 3, 1, 13, 5, 9);
    RP5C01* rtc = new RP5C01(&host, &list, *ev);
    RTCIF* rtcif = new RTCIF(&host, &list);
    RtcFixture() {
        host.program_dir = dir.path;
        rtc->time_source = [this] { return host_now; };
        rtcif->rtc = rtc;
    }
    void start() { list.init_devices(); }
    // Through the ports, as the machine's software does.
    void write(int bank, int r, int v) {
        rtcif->port_write8(0xB4, 13);
        rtcif->port_write8(0xB5, 8 | bank);
        rtcif->port_write8(0xB4, r);
        rtcif->port_write8(0xB5, v);
    }
    int read(int bank, int r) {
        rtcif->port_write8(0xB4, 13);
        rtcif->port_write8(0xB5, 8 | bank);
        rtcif->port_write8(0xB4, r);
        return static_cast<int>(rtcif->port_read8(0xB5));
    }
    std::vector<int> bank0() {
        std::vector<int> v;
        for (int r = 0; r < 13; ++r) v.push_back(read(0, r));
        return v;
    }
};

TEST_F(RtcFixture, ClockStartsFromTheHostTimeAsBcdDigits) {
    start();
    EXPECT_EQ(rtc->calendar.day_of_week, 5);  // a Friday
    // The year as years since 1980: 44.
    EXPECT_EQ(bank0(), (std::vector<int>{9, 0, 5, 0, 3, 1, 5, 1, 0, 3, 0, 4, 4}));
    // Both ports read the selected register.
    rtcif->port_write8(0xB4, 0);
    EXPECT_EQ(rtcif->port_read8(0xB4), 9u);
    // Power-on control registers: 24-hour mode, bank 0 with the timer on, reg 15 = 12.
    EXPECT_EQ(read(1, 10), 1);
    EXPECT_EQ(read(0, 13), 8);
    EXPECT_EQ(read(0, 15), 12);
}

TEST_F(RtcFixture, TwelveHourModeShowsPmInTheTensRegister) {
    start();
    write(1, 10, 0);
    EXPECT_EQ(read(0, 4), 1);
    EXPECT_EQ(read(0, 5), 2);
    host_now = at(2024, 3, 1, 0, 30, 0);
    rtc->on_timer(0);  // the first tick re-reads the host clock
    // Half past midnight is 12:30 AM.
    EXPECT_EQ(read(0, 4), 2);
    EXPECT_EQ(read(0, 5), 1);
    EXPECT_EQ(read(0, 3), 3);
    // Setting 11 PM in 12-hour mode.
    write(0, 5, 3);
    write(0, 4, 1);
    EXPECT_EQ(rtc->calendar.hour, 23);
    write(1, 10, 1);  // back to 24 hours: registers refilled
    EXPECT_EQ(read(0, 4), 3);
    EXPECT_EQ(read(0, 5), 2);
}

TEST_F(RtcFixture, TwelveOClockIsMidnightInTheMorningAndNoonInTheAfternoon) {
    struct Case {
        int tens_register;  // PM bit | tens digit
        int units;
        int hour24;
    };
    const Case cases[] = {{1, 2, 0}, {3, 2, 12}, {0, 1, 1}, {2, 1, 13}, {1, 1, 11}, {3, 1, 23}};
    for (const Case& c : cases) {
        host_now = at(2024, 3, 1, 13, 10, 0);
        start();
        rtc->on_timer(0);
        write(1, 10, 0);
        write(0, 4, c.units);
        write(0, 5, c.tens_register);
        EXPECT_EQ(rtc->calendar.hour, c.hour24) << c.tens_register << c.units;
        // Seconds later the hour still reads as written and the date stands.
        rtc->on_timer(0);
        rtc->on_timer(0);
        EXPECT_EQ(read(0, 4), c.units);
        EXPECT_EQ(read(0, 5), c.tens_register);
        EXPECT_EQ(rtc->calendar.day, 1);
    }
}

TEST_F(RtcFixture, TheFirstTickKeepsATimeTheProgramSet) {
    start();
    write(0, 3, 4);  // minute tens: 13:45:09
    host_now = at(2030, 1, 1, 0, 0, 0);
    rtc->on_timer(0);
    EXPECT_EQ(rtc->calendar.year, 2024);
    EXPECT_EQ(rtc->calendar.minute, 45);
    EXPECT_EQ(rtc->calendar.second, 10);
}

TEST_F(RtcFixture, YearRegistersCountYearsSince1980) {
    struct Row {
        int host_year;
        int tens, units;  // what the registers read
        int leap;         // bank 1 register 11
    };
    for (const Row& r : {Row{1980, 0, 0, 0}, Row{1999, 1, 9, 3}, Row{2024, 4, 4, 0}, Row{2025, 4, 5, 1},
                         Row{2027, 4, 7, 3}, Row{2079, 9, 9, 3}, Row{2080, 0, 0, 0}, Row{2100, 2, 0, 0}}) {
        SCOPED_TRACE(r.host_year);
        host_now = at(r.host_year, 3, 1, 13, 5, 9);
        start();
        EXPECT_EQ(read(0, 12), r.tens);
        EXPECT_EQ(read(0, 11), r.units);
        EXPECT_EQ(read(1, 11), r.leap);
        // Ticks keep the count.
        rtc->on_timer(0);
        rtc->on_timer(0);
        EXPECT_EQ(read(0, 12) * 10 + read(0, 11), r.tens * 10 + r.units);
    }
}

TEST_F(RtcFixture, WrittenYearDigitsCountFrom1980) {
    start();
    write(0, 12, 5);  // 44 -> 54
    EXPECT_EQ(rtc->calendar.year, 2034);
    write(0, 12, 0);
    write(0, 11, 0);
    EXPECT_EQ(rtc->calendar.year, 1980);
    EXPECT_EQ(read(1, 11), 0);
    write(0, 12, 9);
    write(0, 11, 9);
    EXPECT_EQ(rtc->calendar.year, 2079);
    EXPECT_EQ(read(1, 11), 3);
    // The weekday comes from the date, not from register 6.
    EXPECT_EQ(rtc->calendar.day_of_week, RP5C01::day_of_week(2079, 3, 1));
    EXPECT_EQ(RP5C01::day_of_week(2079, 3, 1), 3);
    write(0, 6, 2);
    EXPECT_EQ(rtc->calendar.day_of_week, 3);
}

TEST_F(RtcFixture, SecondTicksCarryOverMonthAndYearEnds) {
    struct Case {
        ClockTime from, to;
    } cases[] = {
        {at(2024, 2, 28, 23, 59, 59), at(2024, 2, 29, 0, 0, 0)},
        {at(2023, 2, 28, 23, 59, 59), at(2023, 3, 1, 0, 0, 0)},
        {at(2100, 2, 28, 23, 59, 59), at(2100, 3, 1, 0, 0, 0)},
        {at(2000, 2, 29, 23, 59, 59), at(2000, 3, 1, 0, 0, 0)},
        {at(2024, 4, 30, 23, 59, 59), at(2024, 5, 1, 0, 0, 0)},
        {at(2024, 12, 31, 23, 59, 59), at(2025, 1, 1, 0, 0, 0)},
        {at(2024, 1, 31, 12, 59, 59), at(2024, 1, 31, 13, 0, 0)},
    };
    start();
    rtc->on_timer(0);  // synced
    for (const Case& c : cases) {
        rtc->calendar = c.from;
        rtc->on_timer(0);
        const ClockTime& t = rtc->calendar;
        EXPECT_EQ(
            std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.day_of_week}),
            std::vector<int>({c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute, c.to.second, c.to.day_of_week}))
            << c.from.year << "-" << c.from.month << "-" << c.from.day;
    }
}

TEST_F(RtcFixture, TickComesEverySecondOfEmulatedTimeAndResyncsOnce) {
    start();
    host_now = at(2024, 3, 1, 13, 5, 30);
    ev->dispatch_events(3579545 - 1);
    EXPECT_EQ(read(0, 1), 0);
    ev->dispatch_events(1);  // first tick: the host clock again
    EXPECT_EQ(read(0, 0), 0);
    EXPECT_EQ(read(0, 1), 3);
    host_now = at(2030, 1, 1, 0, 0, 0);  // no longer consulted
    ev->dispatch_events(3579545);
    EXPECT_EQ(read(0, 0), 1);
    EXPECT_EQ(read(0, 11), 4);

    // A write to bank 0 restarts the second: the next tick is a full second later.
    ev->dispatch_events(3579545 / 2);
    write(0, 0, 5);
    ev->dispatch_events(3579545 - 10);
    EXPECT_EQ(read(0, 0), 5);
    ev->dispatch_events(10);
    EXPECT_EQ(read(0, 0), 6);

    // With the timer disabled the clock counts on but the registers stay.
    write(0, 13, 0);
    ev->dispatch_events(3579545 * 2);
    EXPECT_EQ(read(0, 0), 6);
    EXPECT_EQ(rtc->calendar.second, 38);
}

TEST_F(RtcFixture, MemoryFileIsWrittenOnlyWhenARegisterChanged) {
    std::vector<uint8_t> saved(26);
    for (int i = 0; i < 26; ++i) saved[i] = static_cast<uint8_t>(i % 16);
    dir.write("RP5C01.BIN", saved);
    start();
    EXPECT_EQ(read(2, 0), 0);
    EXPECT_EQ(read(2, 12), 12);
    EXPECT_EQ(read(3, 0), 13);
    EXPECT_EQ(read(3, 12), 25 % 16);
    write(2, 5, 5);  // the present value
    EXPECT_FALSE(rtc->ram_dirty);
    // Stand-in contents that a needless write would replace.
    dir.write("RP5C01.BIN", {1, 2, 3});
    rtc->release_device();
    EXPECT_EQ(dir.read("RP5C01.BIN"), (std::vector<uint8_t>{1, 2, 3}));

    write(3, 4, 0x1F);  // through the port only the low 4 bits arrive
    EXPECT_TRUE(rtc->ram_dirty);
    EXPECT_EQ(read(3, 4), 0x0F);
    rtc->release_device();
    auto written = dir.read("RP5C01.BIN");
    saved[13 + 4] = 0x0F;
    EXPECT_EQ(written, saved);
    EXPECT_FALSE(dir.exists("RP5C01.BIN.new"));

    // A directory that cannot take the file: the write fails silently.
    host.program_dir = dir.file("gone/");
    rtc->release_device();
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

TEST_F(RtcFixture, MemoryFileShortLongOrAbsent) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool present;
    } cases[] = {
        {"absent", {}, false},
        {"short", {7, 8, 9}, true},
        {"long", std::vector<uint8_t>(4096, 0x0A), true},
        {"directory", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(dir.file("RP5C01.BIN"), ec);
        if (std::string(c.what) == "directory") std::filesystem::create_directory(dir.file("RP5C01.BIN"));
        else if (c.present) dir.write("RP5C01.BIN", c.bytes);
        rtc->init_device();
        for (int i = 0; i < 26; ++i) {
            const int expect = i < int(c.bytes.size()) ? c.bytes[i] : 0;
            EXPECT_EQ(rtc->ram[i], expect) << i;
        }
        EXPECT_FALSE(rtc->ram_dirty);
    }
}

TEST_F(RtcFixture, RegistersWrittenThroughThePortsReadBelowSixteen) {
    start();
    rtc->on_timer(0);  // past the re-sync, so the digits below stay in the calendar
    for (int bank = 0; bank < 4; ++bank)
        for (int r = 0; r < 16; ++r) {
            if (r == 13) continue;
            write(bank, r, 0xFF);
            EXPECT_LT(read(bank, r), 16) << bank << ":" << r;
        }
    // Nonsense digits in every calendar register still tick without harm.
    for (int s = 0; s < 100000; ++s) rtc->on_timer(0);
    EXPECT_LT(rtc->calendar.second, 60);
    EXPECT_LT(rtc->calendar.minute, 60);
    EXPECT_LT(rtc->calendar.hour, 24);
}

// A state written while the year registers held the year's last two digits
// loads with them counted from 1980; a present-day state loads as it was.
TEST_F(RtcFixture, OldStatesYearDigitsAreCountedFrom1980) {
    start();
    auto round_trip = [&](uint8_t units, uint8_t tens) {
        rtc->time_regs[11] = units;
        rtc->time_regs[12] = tens;
        StateWriter w;
        w.put<uint64_t>(0);  // the tag and length a device list puts first
        EXPECT_TRUE(rtc->save_state(w));
        StateReader r(w.data.data() + 8, w.data.size() - 8, false);
        std::memcpy(r.chunk_tag, w.data.data(), 4);
        EXPECT_TRUE(rtc->load_state(r));
        return std::pair<int, int>(read(0, 12), read(0, 11));
    };
    EXPECT_EQ(round_trip(4, 2), (std::pair<int, int>(4, 4)));  // 2024 as "24"
    EXPECT_EQ(round_trip(4, 4), (std::pair<int, int>(4, 4)));
    EXPECT_EQ(rtc->calendar.year, 2024);
}

}  // namespace
