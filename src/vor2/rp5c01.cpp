/*
 * Keeps a calendar that a repeating one-second event advances, and shows it to the program as
 * decimal digits in time_regs. fill_time_regs turns the calendar into digits after a tick or a
 * change of hour mode, and set_calendar_from_regs turns digits the program wrote back into the
 * calendar. The synced flag tells on_timer whether to take the host's time or to count on from its
 * own. The battery-backed nibbles go their own way, with ram_dirty deciding whether release_device
 * writes them out.
 */
#include "vor2/rp5c01.h"

#include <cstring>

#include "ground/data_file.h"
#include "ground/state.h"

bool RP5C01::is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t RP5C01::days_in_month(int32_t year, int32_t month) {
    switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return is_leap_year(year) ? 29 : 28;
    default: return 31;
    }
}

int32_t RP5C01::day_of_week(int32_t year, int32_t month, int32_t day) {
    static constexpr int32_t t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // Registers can hold month digits outside 1..12; such a month counts as January.
    if (month < 1 || month > 12) month = 1;
    // January and February count with the year before, so that a leap day comes last in its year.
    // For year 1980, month 1, day 1: y is 1979, the sum is 1979 + 494 - 19 + 4 + 0 + 1 = 2459, and
    // 2459 % 7 = 2, a Tuesday (0 is Sunday).
    const int32_t y = month < 3 ? year - 1 : year;
    const int32_t r = (y + y / 4 - y / 100 + y / 400 + t[month - 1] + day) % 7;
    // % keeps the sign of a negative sum: year 0, month 1, day 0 gives -1, which becomes 6.
    return r < 0 ? r + 7 : r;
}

// The comparisons are >= rather than == so that a calendar set to digits no
// real time has (minute 79, hour 39, day 39) still rolls over.
void RP5C01::advance_second(ClockTime& t) {
    if (++t.second < 60) return;
    t.second = 0;
    if (++t.minute < 60) return;
    t.minute = 0;
    if (++t.hour < 24) return;
    t.hour = 0;
    t.day_of_week = (t.day_of_week + 1) % 7;
    if (++t.day <= days_in_month(t.year, t.month)) return;
    t.day = 1;
    if (++t.month <= 12) return;
    t.month = 1;
    ++t.year;
}

void RP5C01::init_device() {
    std::memset(ram, 0, sizeof ram);
    ram_dirty = false;
    // A short file leaves the rest 0; a longer one has its tail ignored.
    uint8_t loaded[ram_size] = {};
    DataFile f = read_data_file(program_file(frontend, file_name), loaded, ram_size);
    if (f.opened) std::memcpy(ram, loaded, f.got);

    std::memset(ctrl_regs, 0, sizeof ctrl_regs);
    ctrl_regs[10] = 1;  // 24-hour mode
    ctrl_regs[13] = 8;  // bank 0, timer enabled
    ctrl_regs[15] = 12;
    calendar = time_source();
    synced = false;
    // Has to follow the set-up of ctrl_regs, because register 10 decides how the hour digits are
    // formed.
    fill_time_regs();
    book_second();
}

void RP5C01::release_device() {
    if (ram_dirty) write_data_file(program_file(frontend, file_name), ram, ram_size);
}

void RP5C01::book_second() {
    // Dropping the old event first keeps a single tick running; two would advance the calendar
    // twice a second.
    scheduler.cancel_scheduled(this, second_event);
    scheduler.schedule_usec(this, 0, 1000000.0, true, &second_event);
}

int32_t RP5C01::years_since_base(int32_t year) {
    // 1979 gives -1 and so 99; 2085 gives 105 % 100 = 5.
    const int32_t y = (year - base_year) % 100;
    return y < 0 ? y + 100 : y;
}

void RP5C01::fill_time_regs() {
    const ClockTime& c = calendar;
    const int32_t y = years_since_base(c.year);
    // The 12-hour clock counts 12, 1, ..., 11: 12 AM is midnight, 12 PM noon.
    const int32_t h = mode_24h() ? c.hour : c.hour % 12 == 0 ? 12 : c.hour % 12;
    // In 12-hour mode the PM flag shares register 5 with the tens digit: hour 13 gives registers 4
    // and 5 the values 1 and 2, hour 0 gives 2 and 1, hour 12 gives 2 and 3.
    const int32_t pm = (!mode_24h() && c.hour >= 12) ? 2 : 0;
    const int32_t v[13] = {c.second % 10,   c.second / 10 % 10, c.minute % 10,     c.minute / 10 % 10,
                           h % 10,          pm | (h / 10 % 10), c.day_of_week,     c.day % 10,
                           c.day / 10 % 10, c.month % 10,       c.month / 10 % 10, y % 10,
                           y / 10};
    for (int i = 0; i < 13; ++i) time_regs[i] = static_cast<uint8_t>(v[i]);
}

void RP5C01::set_calendar_from_regs() {
    const uint8_t* r = time_regs;
    calendar.second = r[0] + (r[1] & 7) * 10;
    calendar.minute = r[2] + (r[3] & 7) * 10;
    // In 12-hour mode % 12 turns a written 12 into 0 before PM adds its 12, so 12 AM becomes hour
    // 0, 12 PM hour 12 and 1 PM hour 13.
    if (mode_24h()) calendar.hour = r[4] + (r[5] & 3) * 10;
    else calendar.hour = ((r[5] & 2) ? 12 : 0) + ((r[5] & 1) * 10 + r[4]) % 12;
    calendar.day = r[7] + (r[8] & 3) * 10;
    calendar.month = r[9] + (r[10] & 1) * 10;
    calendar.year = base_year + r[11] + r[12] * 10;
    calendar.day_of_week = day_of_week(calendar.year, calendar.month, calendar.day);
    // The written time starts a fresh second.
    book_second();
}

void RP5C01::port_write8(uint32_t address, uint32_t data) {
    const int r = address & 15;
    const uint8_t v = static_cast<uint8_t>(data);
    if (r <= 12 && bank() == 0) {
        // Writing the digit already shown leaves the running second alone; only a different one
        // restarts it through book_second.
        if (v != time_regs[r]) {
            time_regs[r] = v;
            set_calendar_from_regs();
        }
        // The program's time stands: the first tick no longer takes the host's.
        synced = true;
    } else if (r <= 12 && bank() >= 2) {
        // Bank 2 reaches ram[0] to ram[12], bank 3 ram[13] to ram[25].
        uint8_t& m = ram[(bank() - 2) * 13 + r];
        if (v != m) {
            m = v;
            ram_dirty = true;
        }
    } else {
        const bool was_24h = mode_24h();
        ctrl_regs[r] = v;
        if (r == 10 && mode_24h() != was_24h) fill_time_regs();
    }
}

uint32_t RP5C01::port_read8(uint32_t address) {
    const int r = address & 15;
    if (r <= 12 && bank() == 0) return time_regs[r];
    if (r <= 12 && bank() >= 2) return ram[(bank() - 2) * 13 + r];
    // The leap-year counter: 0 in a leap year, as counted from 1980.
    if (r == 11 && bank() == 1) return static_cast<uint32_t>(years_since_base(calendar.year) % 4);
    return ctrl_regs[r];
}

void RP5C01::on_timer(int32_t id) {
    if (id != 0) return;
    if (!synced) {
        calendar = time_source();
        synced = true;
    } else {
        advance_second(calendar);
    }
    // While bit 3 of register 13 is clear the calendar counts on, but ticks leave the digits
    // alone; the first tick after it is set again brings them up to date.
    if (ctrl_regs[13] & 8) fill_time_regs();
}

// Save state -------------------------------------------------------------------

bool RP5C01::save_state(StateWriter& w) {
    w.begin("RTC ");
    const ClockTime& c = calendar;
    for (int32_t v : {c.year, c.month, c.day, c.day_of_week, c.hour, c.minute, c.second}) w.put(v);
    w.put_bool(synced);
    w.put_array(time_regs);
    w.put_array(ctrl_regs);
    w.put_array(ram);
    w.put(second_event);
    return true;
}

bool RP5C01::load_state(StateReader& r) {
    if (!r.begin("RTC ")) return false;
    ClockTime c;
    for (int32_t* v : {&c.year, &c.month, &c.day, &c.day_of_week, &c.hour, &c.minute, &c.second}) *v = r.get<int32_t>();
    const bool sync = r.get_bool();
    uint8_t t[13], ctrl[16], memory[ram_size];
    r.get_array(t);
    r.get_array(ctrl);
    r.get_array(memory);
    const auto slot = r.get<int32_t>();
    if (!r.ok()) return false;
    // Registers hold 4 bits; the calendar's fields stay within what the
    // digits can express.
    for (uint8_t v : t)
        if (v > 15) return r.fail("register out of range");
    for (uint8_t v : ctrl)
        if (v > 15) return r.fail("register out of range");
    if (c.year < 0 || c.year > 9999 || c.month < 0 || c.month > 99 || c.day < 0 || c.day > 99 || c.hour < 0 ||
        c.hour > 99 || c.minute < 0 || c.minute > 99 || c.second < 0 || c.second > 99 || c.day_of_week < 0 ||
        c.day_of_week > 6)
        return r.fail("calendar out of range");
    if (slot < -1 || slot >= 64) return r.fail("event slot out of range");
    // Only locals have changed up to here, so a checking pass or a refused state leaves the chip
    // as it was.
    if (r.checking()) return true;
    // States written before the year registers counted from 1980 hold the
    // year's last two digits there: counted once into the new form.
    const int32_t y = t[11] + t[12] * 10;
    // For 2024 the old form holds 24 and the new one 44: 24 equals 2024 % 100 but not 44, so the
    // digits become 4 and 4. Digits already in the new form fail the second test and stay.
    if (y == c.year % 100 && y != years_since_base(c.year)) {
        t[11] = static_cast<uint8_t>(years_since_base(c.year) % 10);
        t[12] = static_cast<uint8_t>(years_since_base(c.year) / 10);
    }
    calendar = c;
    synced = sync;
    std::memcpy(time_regs, t, sizeof t);
    std::memcpy(ctrl_regs, ctrl, sizeof ctrl);
    if (std::memcmp(ram, memory, sizeof ram) != 0) {
        std::memcpy(ram, memory, sizeof ram);
        ram_dirty = true;
    }
    second_event = slot;
    return true;
}
