/*
 * Connects an FM::OPN generator to the machine's ports, signals, clock and saved states. A write
 * to an even port latches a register number; a write to an odd one goes through write_register,
 * which serves the two I/O ports itself and then passes the value to the generator. update_timers
 * converts elapsed CPU clocks to chip clocks on each line and before such writes. init_device
 * creates the generator and release_device drops it; without it the I/O ports still work and other
 * registers read 0xFF. Where sound is about to change, sound_changing is called before the state
 * is altered.
 */
#include "sound/ym2203.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ground/state.h"

YM2203::YM2203(HostLink* frontend_, DeviceList* machine_, Scheduler& scheduler_)
    : DEVICE(frontend_, machine_), scheduler(scheduler_) {
    port_b.in_value = 0xFF;  // no driver: the pins are pulled up
}

void YM2203::init_device() {
    chip = std::make_unique<FM::OPN>();
    scheduler.want_line_events(this);
    muted = false;
    last_clock = 0;
    clock_fraction = 0;
}

void YM2203::release_device() { chip.reset(); }

void YM2203::reset_device() {
    scheduler.sound_changing();
    if (chip) {
        chip->ResetChip();
        chip->WriteTimerControl(0);
    }
    // The next write to each port is passed on even if it equals the value before the reset.
    port_a.out_pending = true;
    port_b.out_pending = true;
}

// Only four bits of a register number are kept: 0x1D selects 13.
void YM2203::port_write8(uint32_t port, uint32_t value) {
    if (port & 1) write_register(value & 0xFF);
    else address = static_cast<uint8_t>(value & 0x0F);
}

uint32_t YM2203::port_read8(uint32_t port) { return (port & 1) ? read_register() : 0xFF; }

void YM2203::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    switch (id) {
    // Bits outside mask keep their level: 0xF0 with data 0x05 and mask 0x0F becomes 0xF5.
    case YM2203_IN_PORT_A: port_a.in_value = static_cast<uint8_t>((data & mask) | (port_a.in_value & ~mask)); break;
    case YM2203_IN_PORT_B: port_b.in_value = static_cast<uint8_t>((data & mask) | (port_b.in_value & ~mask)); break;
    case YM2203_IN_MUTE:
        if (muted != ((data & mask) != 0)) scheduler.sound_changing();
        muted = (data & mask) != 0;
        break;
    default: break;
    }
}

void YM2203::on_timing_change(uint32_t cpu_clock, double, int32_t) {
    if (cpu_clock == 0) return;
    const int64_t scaled = static_cast<int64_t>(generator_clock) << 20;
    // Chip clocks per CPU clock in units of 2^-20, rounded to nearest: a CPU twice as fast as the
    // generator gives 524288.
    const int64_t ratio = (scaled + cpu_clock / 2) / cpu_clock;
    clock_ratio = static_cast<int32_t>(std::clamp<int64_t>(ratio, 0, INT32_MAX));
}

void YM2203::on_line(int32_t, int32_t) { update_timers(); }

void YM2203::mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) {
    if (!chip) return;
    // A muted chip is still rendered, so that it runs on in silence and comes back at the right
    // place.
    chip->ssg.mute = muted;
    chip->Render(synth, from, to);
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
    case 7: mixer_shadow = static_cast<uint8_t>(value); break;
    case 14: write_port(port_a, value); break;
    case 15: write_port(port_b, value); break;
    default: break;
    }
    if (!chip) return;
    // Registers 14 and 15 are the I/O ports; an equal value changes nothing
    // but the envelope shape, whose every write restarts the envelope.
    if (address < 14 && (address == 13 || chip->ReadRegister(address) != value)) scheduler.sound_changing();
    update_timers();
    chip->WriteRegister(address, value);
}

uint32_t YM2203::read_register() {
    switch (address) {
    // Bit 6 (bit 7 for port B) set makes the port an output, which reads back the value last
    // written; clear, it reads the pins set by set_signal.
    case 14: return (mixer_shadow & 0x40) ? port_a.out_value : port_a.in_value;
    case 15: return (mixer_shadow & 0x80) ? port_b.out_value : port_b.in_value;
    default: return chip ? chip->ReadRegister(address) : 0xFF;
    }
}

// The generator's timers run on chip clocks; CPU clocks are converted in
// 2^-20 fixed point, the fraction carried to the next update.
void YM2203::update_timers() {
    const uint32_t n = scheduler.clocks_since(last_clock);
    // With ratio 524288, 3 CPU clocks make 1572864: one chip clock and 524288 carried, so a single
    // further CPU clock completes the next one. The product can pass 32 bits.
    const uint64_t acc = clock_fraction + static_cast<uint64_t>(n) * static_cast<uint32_t>(clock_ratio);
    const uint64_t whole = acc >> 20;
    if (whole && chip) chip->AdvanceTimers(static_cast<int32_t>(std::min<uint64_t>(whole, INT32_MAX)));
    clock_fraction = static_cast<uint32_t>(acc & 0xFFFFF);
    last_clock = scheduler.clock_now();
}

// Save state -------------------------------------------------------------------

namespace {

// The generator's part of a chunk written before the SSG counted ticks:
// registers, tone, envelope and noise phase counters, channel mask, envelope
// shape row, then the timers and the FM registers as now.
constexpr size_t old_chip_bytes = 16 + 3 * 4 + 4 + 4 + 4 + 1 + 4 + 1 + 2 + 1 + 4 + 4 + 256 + 1;

}  // namespace

// Such a state loads with its tone bits, the tones' places in their
// half-cycles and the envelope's place; the noise starts its sequence again.
bool YM2203::load_old_ssg(StateReader& r, FM::Ssg& ssg) {
    // The reads follow the old chunk's byte order, so none may be dropped, not even the unused
    // noise counter.
    r.get_array(ssg.reg);
    uint32_t tone[3] = {};
    r.get_array(tone);
    const auto env = r.get<uint32_t>();
    r.get<uint32_t>();  // the noise counter of another shift register
    ssg.channel_mask = r.get<uint32_t>() & 7;
    const auto shape = r.get<uint8_t>();
    if (!r.ok()) return false;
    if (shape > 15) return r.fail("envelope shape out of range");
    if (env >= 0x40000000) return r.fail("envelope position out of range");
    ssg.reg[13] &= 15;
    ssg.tone_bits = 0;
    for (int ch = 0; ch < 3; ++ch) {
        // A half cycle was 2^26 counts.
        const uint32_t period = std::max<uint32_t>(1, ((ssg.reg[2 * ch + 1] & 15u) << 8) | ssg.reg[2 * ch]);
        // Bits 0-25 are the place in the half cycle, bit 26 the tone bit: 0x6000000 with period
        // 100 gives count 50 and a tone bit of 1.
        const uint64_t done = (uint64_t{tone[ch] & 0x3FFFFFF} * period) >> 26;
        ssg.tone_count[ch] = static_cast<uint32_t>(std::min<uint64_t>(done, period - 1));
        ssg.tone_bits |= static_cast<uint8_t>((tone[ch] >> 26 & 1) << ch);
    }
    // The envelope's 64 steps were two halves of 32, 2^24 counts a step.
    const uint32_t index = env >> 24;
    // env 0x23000000 gives index 35, step 3 of the second half. With shape 14, which rises first,
    // the ramp is then falling and the level is step 31 - 3 = 28.
    const bool second = index >= 32, cont = shape & 8;
    const bool rising_first = shape & 4;
    const bool alternate = cont && (shape & 2);
    ssg.env_step = static_cast<uint8_t>(index & 31);
    ssg.env_attack = second && alternate ? !rising_first : rising_first;
    ssg.env_holding = second && (!cont || (shape & 1));
    // Shapes 4-7 rise but hold at 0, which for EnvelopeStep is env_attack false.
    if (ssg.env_holding && !cont) ssg.env_attack = false;
    ssg.env_count = 0;
    ssg.noise_pos = 0;
    ssg.noise_count = 0;
    ssg.tick_phase = 0;
    return true;
}

bool YM2203::save_state(StateWriter& w) {
    // load_state reads these fields in the same order. It tells the old layout by its length of
    // 314 bytes, so the current one must keep a different length.
    w.begin("PSG ");
    w.put(address);
    w.put(mixer_shadow);
    for (const IoPort* p : {&port_a, &port_b}) {
        w.put(p->out_value);
        w.put(p->in_value);
        w.put_bool(p->out_pending);
    }
    w.put_bool(muted);
    w.put(last_clock);
    w.put(clock_fraction);
    w.put_bool(chip != nullptr);
    if (!chip) return true;
    const FM::Ssg& ssg = chip->ssg;
    w.put_array(ssg.reg);
    w.put_array(ssg.tone_count);
    w.put(ssg.tone_bits);
    w.put(ssg.noise_pos);
    w.put(ssg.noise_count);
    w.put(ssg.env_count);
    w.put(ssg.env_step);
    w.put_bool(ssg.env_attack);
    w.put_bool(ssg.env_holding);
    w.put(ssg.tick_phase);
    w.put(ssg.channel_mask);
    w.put(ssg.emitted);
    w.put(chip->prescaler);
    w.put(chip->timer_control);
    w.put_array(chip->timer_a_reg);
    w.put(chip->timer_b_reg);
    w.put(chip->timer_a_count);
    w.put(chip->timer_b_count);
    w.put_array(chip->fm_reg);
    w.put(chip->status);
    return true;
}

bool YM2203::load_state(StateReader& r) {
    if (!r.begin("PSG ")) return false;
    const auto addr = r.get<uint8_t>(), shadow = r.get<uint8_t>();
    IoPort ports[2];
    for (IoPort& p : ports) {
        p.out_value = r.get<uint8_t>();
        p.in_value = r.get<uint8_t>();
        p.out_pending = r.get_bool();
    }
    const bool mute = r.get_bool();
    const auto last = r.get<uint32_t>(), fraction = r.get<uint32_t>();
    const bool has_chip = r.get_bool();
    if (addr > 15) return r.fail("register address out of range");
    // The fields that follow exist only with a generator, so the chunk and the device must both
    // have one or both have none.
    if (has_chip != (chip != nullptr)) return r.fail("sound generator missing");
    FM::Ssg ssg;
    uint32_t prescaler = 0;
    uint8_t control = 0, timer_a[2] = {}, timer_b = 0, status = 0;
    int32_t count_a = 0, count_b = 0;
    uint8_t fm[256] = {};
    const bool old_layout = has_chip && r.remaining() == old_chip_bytes;
    if (has_chip) {
        if (old_layout) {
            if (!load_old_ssg(r, ssg)) return false;
        } else {
            r.get_array(ssg.reg);
            r.get_array(ssg.tone_count);
            ssg.tone_bits = r.get<uint8_t>();
            ssg.noise_pos = r.get<uint32_t>();
            ssg.noise_count = r.get<uint32_t>();
            ssg.env_count = r.get<uint32_t>();
            ssg.env_step = r.get<uint8_t>();
            ssg.env_attack = r.get_bool();
            ssg.env_holding = r.get_bool();
            ssg.tick_phase = r.get<uint64_t>();
            ssg.channel_mask = r.get<uint32_t>();
            ssg.emitted = r.get<int32_t>();
            // Out of range, env_step would lead past level_table and noise_pos past the noise
            // table.
            if (ssg.reg[13] > 15 || ssg.env_step > 31 || ssg.tone_bits > 7 || ssg.channel_mask > 7)
                return r.fail("sound generator out of range");
            if (ssg.noise_pos >= FM::Ssg::noise_length) return r.fail("noise position out of range");
            // The synth is only ever given the sum of three channels' levels.
            const int64_t loudest =
                3 * int64_t{*std::max_element(std::begin(ssg.level_table), std::end(ssg.level_table))};
            if (ssg.emitted < -loudest || ssg.emitted > loudest) return r.fail("sound level out of range");
            if (ssg.tone_count[0] > 0xFFF || ssg.tone_count[1] > 0xFFF || ssg.tone_count[2] > 0xFFF ||
                ssg.noise_count > 62 || ssg.env_count > 0xFFFF)
                return r.fail("sound generator count out of range");
        }
        prescaler = r.get<uint32_t>();
        control = r.get<uint8_t>();
        r.get_array(timer_a);
        timer_b = r.get<uint8_t>();
        count_a = r.get<int32_t>();
        count_b = r.get<int32_t>();
        r.get_bytes(fm, sizeof fm);
        status = r.get<uint8_t>();
        // 0xFF is accepted too and leaves the present prescaler as it is.
        if (prescaler > 2 && prescaler != 0xFF) return r.fail("prescaler out of range");
        if (count_a < 0 || count_b < 0) return r.fail("timer count out of range");
    }
    // Nothing of the device has changed up to here, the values being in locals, so a failed or
    // checking load can simply end.
    if (!r.ok() || r.checking()) return r.ok();

    scheduler.sound_changing();
    address = addr;
    mixer_shadow = shadow;
    for (int i = 0; i < 2; ++i) {
        IoPort& p = i == 0 ? port_a : port_b;
        p.out_value = ports[i].out_value;
        p.in_value = ports[i].in_value;
        p.out_pending = ports[i].out_pending;
    }
    muted = mute;
    last_clock = last;
    clock_fraction = fraction;
    if (!chip) return true;
    if (prescaler != chip->prescaler && prescaler != 0xFF) {
        // 0xFF differs from the values 0-2 that can arrive here, so SetPrescaler cannot find its
        // argument already set.
        chip->prescaler = 0xFF;
        chip->SetPrescaler(prescaler);
    }
    FM::Ssg& now = chip->ssg;
    // Fields are copied one by one: level_table, tick_len and fast_period belong to the live
    // chip's volume and clock, and the scratch Ssg has its own.
    std::memcpy(now.reg, ssg.reg, sizeof ssg.reg);
    std::memcpy(now.tone_count, ssg.tone_count, sizeof ssg.tone_count);
    now.tone_bits = ssg.tone_bits;
    now.noise_pos = ssg.noise_pos;
    now.noise_count = ssg.noise_count;
    now.env_count = ssg.env_count;
    now.env_step = ssg.env_step;
    now.env_attack = ssg.env_attack;
    now.env_holding = ssg.env_holding;
    now.tick_phase = ssg.tick_phase;
    now.channel_mask = ssg.channel_mask;
    // An old state has no such level; keeping the live one lets the next run step from what the
    // synth was last given.
    if (!old_layout) now.emitted = ssg.emitted;
    // Needs the copied counters, and limits tick_phase to the live tick length.
    now.Refresh();
    // The setters come first so that the saved counts, control and status, stored after them, have
    // the last word.
    chip->SetTimerA(0, timer_a[0]);
    chip->SetTimerA(1, timer_a[1]);
    chip->SetTimerB(timer_b);
    chip->timer_control = control;
    chip->timer_a_count = count_a;
    chip->timer_b_count = count_b;
    std::memcpy(chip->fm_reg, fm, sizeof fm);
    chip->status = status;
    return true;
}
