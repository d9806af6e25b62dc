#include "sound/ym2203.h"

#include <algorithm>
#include <cstdint>

YM2203::YM2203(HostLink* frontend_, DeviceList* machine_) : DEVICE(frontend_, machine_) {}

void YM2203::init_device() {
    chip = std::make_unique<FM::OPN>();
    want_line_events(this);
    muted = false;
    last_clock = 0;
    clock_fraction = 0;
}

void YM2203::release_device() { chip.reset(); }

void YM2203::reset_device() {
    if (chip) {
        chip->ResetChip();
        chip->WriteTimerControl(0);
    }
    port_a.out_pending = true;
    port_b.out_pending = true;
}

void YM2203::port_write8(uint32_t port, uint32_t value) {
    if (port & 1)
        write_register(value & 0xFF);
    else
        address = static_cast<uint8_t>(value & 0x0F);
}

uint32_t YM2203::port_read8(uint32_t port) { return (port & 1) ? read_register() : 0xFF; }

void YM2203::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    switch (id) {
    case YM2203_IN_PORT_A: port_a.in_value = static_cast<uint8_t>((data & mask) | (port_a.in_value & ~mask)); break;
    case YM2203_IN_PORT_B: port_b.in_value = static_cast<uint8_t>((data & mask) | (port_b.in_value & ~mask)); break;
    case YM2203_IN_MUTE: muted = (data & mask) != 0; break;
    default: break;
    }
}

void YM2203::on_timing_change(uint32_t cpu_clock, double, int32_t) {
    if (cpu_clock == 0) return;
    const int64_t scaled = static_cast<int64_t>(generator_clock) << 20;
    const int64_t ratio = (scaled + cpu_clock / 2) / cpu_clock;
    clock_ratio = static_cast<int32_t>(std::clamp<int64_t>(ratio, 0, INT32_MAX));
}

void YM2203::on_line(int32_t, int32_t) { update_timers(); }

void YM2203::mix_sound(int32_t* buffer, int32_t count) {
    if (count > 0 && !muted && chip) chip->MixInto(buffer, count);
}

void YM2203::write_port(IoPort& port, uint32_t value) {
    if (value != port.out_value || port.out_pending) {
        emit_outputs(port.outputs, value);
        port.out_value = static_cast<uint8_t>(value);
        port.out_pending = false;
    }
}

void YM2203::write_register(uint32_t value) {
    switch (address) {
    case 7: mixer_shadow = static_cast<uint8_t>((value & 0x3F) | 0x80); break;
    case 14: write_port(port_a, value); break;
    case 15: write_port(port_b, value); break;
    default: break;
    }
    if (!chip) return;
    update_timers();
    chip->WriteRegister(address, value);
}

uint32_t YM2203::read_register() {
    switch (address) {
    case 14: return (mixer_shadow & 0x40) ? port_a.out_value : port_a.in_value;
    case 15: return (mixer_shadow & 0x80) ? port_b.out_value : port_b.in_value;
    default: return chip ? chip->ReadRegister(address) : 0xFF;
    }
}

// The generator's timers run on chip clocks; CPU clocks are converted in
// 2^-20 fixed point, the fraction carried to the next update.
void YM2203::update_timers() {
    const uint32_t n = clocks_since(last_clock);
    const uint64_t acc = clock_fraction + static_cast<uint64_t>(n) * static_cast<uint32_t>(clock_ratio);
    const uint64_t whole = acc >> 20;
    if (whole && chip) chip->AdvanceTimers(static_cast<int32_t>(std::min<uint64_t>(whole, INT32_MAX)));
    clock_fraction = static_cast<uint32_t>(acc & 0xFFFFF);
    last_clock = clock_now();
}
