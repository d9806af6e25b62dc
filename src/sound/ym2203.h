// YM2203: the VOR2's programmable sound generator at ports 0xA0-0xA2.
//
// The device keeps the register address latch (4 bits wide, so only the SSG
// registers 0-15 are reachable), the generator's two 8-bit I/O ports, the
// chip-clock bookkeeping for the generator's timers and the mixing into the
// scheduler's synth.  The sound comes from the FM::OPN it owns.
//
// Port values (the port bus maps 0xA0 write -> 0, 0xA1 write -> 1, 0xA2 read
// -> 1): even = register address (write) / 0xFF (read), odd = register data.
//
// Wiring:
//   - Port A input, set_signal(YM2203_IN_PORT_A, data, mask): the bits chosen
//     by mask take the bits of data.  The joystick device drives bits 0-6
//     (YM2203_PORT_A_JOYSTICK), the data recorder bit 7 (YM2203_PORT_A_CASSETTE).
//     Register 7 bit 6 sets port A's direction: while it is 0 (input)
//     reading register 14 returns this input byte, while it is 1 (output)
//     the byte last written.
//   - Port B input, set_signal(YM2203_IN_PORT_B, ...): merged the same way
//     (nothing drives it here: it reads 0xFF); register 7 bit 7 sets its
//     direction as bit 6 does port A's.
//   - set_signal(YM2203_IN_MUTE, data, mask): muted while data & mask != 0.
//   - Outputs: `port_a.outputs` receives every register-14 write and
//     `port_b.outputs` every register-15 write, as emit_outputs(value); a write
//     equal to the last one is sent only when it is the first after a reset.
//     The joystick select is port B bit 6 (YM2203_PORT_B_JOYSTICK_SELECT).
//
// Sound set-up after init_device, by the machine:
//   psg->chip->Configure(3579545, sample_rate);
//   psg->chip->SetFMVolume(0.0);
//   psg->chip->ssg.ApplyVolume(0.0);
//   psg->generator_clock = 3579545;
// and the scheduler lists the device among its sound sources.
#pragma once

#include <cstdint>
#include <memory>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/scheduler.h"
#include "sound/fm/opn.h"

constexpr uint32_t YM2203_PORT_A_JOYSTICK = 0x7F;
constexpr uint32_t YM2203_PORT_A_CASSETTE = 0x80;
constexpr uint32_t YM2203_PORT_B_JOYSTICK_SELECT = 0x40;

class YM2203 : public PortBus, public DEVICE {
public:
    // One of the generator's 8-bit I/O ports.
    struct IoPort {
        uint8_t out_value = 0;     // last byte written to the register
        uint8_t in_value = 0;      // byte presented by the outside
        bool out_pending = false;  // send the next write even if unchanged
        OutputList outputs;        // receivers of the register's writes
    };

    YM2203(HostLink* frontend, DeviceList* machine, Scheduler& scheduler);

    void init_device() override;
    void release_device() override;
    void reset_device() override;
    void port_write8(uint32_t port, uint32_t value) override;
    uint32_t port_read8(uint32_t port) override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void on_timing_change(uint32_t cpu_clock, double frame_rate, int32_t lines) override;
    void on_line(int32_t line, int32_t clocks) override;
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) override;
    // The SSG's registers and its tone, noise and envelope counters, the
    // timers, the FM register file and the ports.  The clock and sample rate
    // are the host's set-up and stay.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    // SSG channel 0-2 (A-C)'s output level now, 0 to 1; 0 before init.
    float channel_level(int channel) const { return chip ? chip->ssg.ChannelLevel(channel) : 0; }

    std::unique_ptr<FM::OPN> chip;  // created in init_device, freed in release_device
    uint8_t address = 0;            // selected register, 0-15
    uint8_t mixer_shadow = 0x80;    // register 7 as written: bit 6 port A, bit 7 port B an output
    IoPort port_a;
    IoPort port_b;
    int32_t generator_clock = 3579545;
    bool muted = false;
    uint32_t last_clock = 0;        // CPU clock of the last timer update
    uint32_t clock_fraction = 0;    // chip clocks not yet given to the timers, 2^-20 units
    int32_t clock_ratio = 1 << 20;  // chip clocks per CPU clock, 2^-20 units

private:
    void write_register(uint32_t value);
    uint32_t read_register();
    void write_port(IoPort& port, uint32_t value);
    void update_timers();
    bool load_old_ssg(StateReader& r, FM::Ssg& ssg);

    Scheduler& scheduler;
};
