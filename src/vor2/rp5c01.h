// RP5C01: the clock chip, with 26 nibbles of battery-backed memory.
//
// Sixteen 4-bit registers in four banks (register 13 picks the bank): bank 0
// is the calendar as BCD digits, the year as years since 1980 (the machine's
// software adds 1980), bank 1 the 12/24-hour mode and the leap-year counter
// ((year - 1980) mod 4, 0 in a leap year), banks 2 and 3 the memory, kept
// in "RP5C01.BIN" in the program directory (read at init_device, written at
// release_device only when a register changed).  The calendar starts from the host's local time,
// re-reads it once at the first second tick (unless the program has set the
// time by then), then counts emulated seconds.  In 12-hour mode the hour
// digits run 12, 1, ..., 11 with the PM bit (register 5 bit 1).
// The alarm and the 1/16 Hz pulse output have no receiver in this machine and
// are not modelled.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/scheduler.h"
#include "vor2/host_clock.h"

class RP5C01 : public PortBus, public DEVICE {
public:
    static constexpr const char* file_name = "RP5C01.BIN";
    static constexpr int ram_size = 26;
    // Year 0 of the year registers.
    static constexpr int32_t base_year = 1980;

    RP5C01(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void release_device() override;
    void port_write8(uint32_t address, uint32_t data) override;
    uint32_t port_read8(uint32_t address) override;
    // Id 0: the one-second tick.
    void on_timer(int32_t id) override;
    // The calendar continues from the saved time; the battery memory is the
    // state's (and is written to "RP5C01.BIN" at exit when it differs).
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // Where the host's local time comes from (replaceable for tests).
    HostTimeSource time_source = local_host_time;

    ClockTime calendar;
    bool synced = false;
    uint8_t time_regs[13] = {};
    uint8_t ctrl_regs[16] = {};
    uint8_t ram[ram_size] = {};
    bool ram_dirty = false;
    int32_t second_event = -1;

    // Calendar arithmetic, shared with the tests.
    static bool is_leap_year(int32_t year);
    static int32_t days_in_month(int32_t year, int32_t month);
    static int32_t day_of_week(int32_t year, int32_t month, int32_t day);
    static void advance_second(ClockTime& t);
    // (year - 1980) mod 100, what the year registers show.
    static int32_t years_since_base(int32_t year);

private:
    int bank() const { return ctrl_regs[13] & 3; }
    bool mode_24h() const { return ctrl_regs[10] & 1; }
    void fill_time_regs();
    void set_calendar_from_regs();
    void book_second();

    Scheduler& scheduler;
};
