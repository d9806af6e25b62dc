/*
 * Serves a clocked serial read: writes to even ports latch a sample and count it down, and reads
 * of them return the bit that bit_count points at. Samples come from a small host file. Edges are
 * found by comparing each write with control, so control is stored last.
 */
#include "vor2/radevorod.h"

#include <cstring>

#include "ground/data_file.h"
#include "ground/host_link.h"
#include "ground/state.h"

namespace {

bool same_second(const ClockTime& a, const ClockTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

}  // namespace

uint8_t RADEVOROD::channel_value(int channel) {
    const ClockTime now = time_source();
    if (!read_once || !same_second(now, last_read_time)) {
        uint8_t values[3];
        DataFile f = read_data_file(program_file(frontend, file_name), values, 3);
        // Only the bytes obtained are copied, so a short file leaves the remaining channels at
        // their earlier values.
        if (f.opened) std::memcpy(channel_values, values, f.got);
        // Missing or not, the file is looked at once per host second.
        last_read_time = now;
        read_once = true;
    }
    return channel == 3 ? 255 : channel_values[channel];
}

void RADEVOROD::port_write8(uint32_t address, uint32_t data) {
    if (address & 1) return;
    const uint8_t d = static_cast<uint8_t>(data);
    const uint8_t changed = d ^ control;
    const int out0 = !(d & 0x80), out1 = !(d & 0x40);
    if ((changed & 0xC0) == 0x40) frontend->show_status("Port1:%d", out1);
    else if ((changed & 0xC0) == 0x80) frontend->show_status("Port0:%d", out0);
    else if ((changed & 0xC0) == 0xC0) frontend->show_status("Port0,1:%d,%d", out0, out1);

    if ((changed & 0x10) && (d & 0x10)) {
        // Bit 3 is the low and bit 2 the high channel bit: 0x18 selects channel 1, 0x14 channel 2.
        sample = channel_value(((d >> 3) & 1) | ((d >> 1) & 2));
        bit_count = 12;
    } else if ((changed & 0x10) && !(d & 0x10)) {
        bit_count = 0;
    }
    if ((changed & 0x01) && (d & 0x01) && bit_count > 0) --bit_count;
    control = d;
}

uint32_t RADEVOROD::port_read8(uint32_t address) {
    if (address & 1) return 0xFC | ((control >> 5) & 2) | ((control >> 7) & 1);
    if (bit_count == 10) return 0xFE;
    // The sample goes out highest bit first: a count of 9 gives bit 7, and 2 gives bit 0.
    if (bit_count >= 2 && bit_count <= 9) return 0xFE | ((sample >> (bit_count - 2)) & 1);
    return 0xFF;
}

bool RADEVOROD::save_state(StateWriter& w) {
    w.begin("ROD ");
    save_fields(w, static_cast<RadevoRodSaved&>(*this));
    return true;
}

bool RADEVOROD::load_state(StateReader& r) {
    return r.begin("ROD ") && load_fields(r, static_cast<RadevoRodSaved&>(*this));
}
