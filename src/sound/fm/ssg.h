// Ssg: the square-wave, noise and envelope section of the OPN (registers 0-15),
// as the YM2149-family silicon has it.
//
// Everything runs on one tick, a quarter of the SSG clock (223721 Hz in the
// VOR2):
//   - tone A-C: the tone bit flips every P ticks (P = 12-bit period, 0 as 1),
//     a square of tick / (2 P) Hz;
//   - noise: a 17-bit shift register, feedback bit 0 XOR bit 3 into bit 16
//     (x^17 + x^14 + 1), shifts every 2 N ticks (N = 5-bit period, 0 as 1);
//     its bit 0 is the noise bit; its sequence repeats every 131071 bits;
//   - envelope: one step every E ticks (E = 16-bit period, 0 as 1) through 32
//     levels, in the shape register 13 sets; every write of 13 restarts it.
// A channel's output is (tone bit OR tone off) AND (noise bit OR noise off):
// 1 gives its level, 0 silence, so a channel with tone and noise both off
// holds its level (written fast, its volume plays samples at a tone's full
// swing).  Its level is a step of the 32-step ladder (about 1.5 dB a step,
// step 0 silent): the envelope's step, or 2 v + 1 for a fixed volume v
// (1-15; 0 is silent).  The three channels add.
//
// Output: each change of the sum is a band-limited step at its own tick's
// time into a BandLimitedSynth (Render); between changes nothing is worked
// out, the counters jump from one change to the next.  A tone at or above
// the host rate is heard as what a filter leaves of it, half its level (its
// edges are not worked out).
//
// Registers 7 bits 6-7 (the I/O port directions) and 14/15 (the ports) are
// stored here only; the YM2203 device serves the ports.
#pragma once

#include <cstdint>
#include <vector>

#include "ground/band_limited.h"

namespace FM {

using Sample = int32_t;

class Ssg {
public:
    static constexpr uint32_t noise_length = 131071;
    // The level ladder at 0 dB: step k is 10922 * 10^(-1.5 (31 - k) / 20),
    // rounded, and step 0 is silence; 10922 is the swing of one channel at
    // full volume (three add to 32766).
    static constexpr Sample ladder[32] = {0,    61,   73,   87,   103,  123,  146,  173,  206,  245,  291,
                                          345,  410,  488,  580,  689,  819,  973,  1157, 1375, 1634, 1942,
                                          2308, 2743, 3261, 3875, 4606, 5474, 6506, 7732, 9190, 10922};

    Ssg();

    // The SSG clock (the chip clock after its prescaler) and the host
    // sample rate.
    void ApplyClock(uint32_t clock, uint32_t rate);
    // The ladder scaled by a gain in dB.
    void ApplyVolume(double db);
    // Registers 0-13 to 0, then 7 and 14 to 0xFF, and 15 = 0xFF.  The tone and
    // noise counters keep running from where they are.
    void Reset();
    void WriteRegister(uint32_t r, uint32_t v);
    uint32_t ReadRegister(uint32_t r) const { return reg[r & 15]; }
    // Bit i enables channel i (a disabled channel adds nothing).
    void SetChannelMask(uint32_t mask);
    // Checks the counters against the registers after they were set from a
    // saved state.
    void Refresh();

    // Runs the chip from time from to time to (2^-32 host samples from the
    // synth's start, as BandLimitedSynth counts) and adds each change of its
    // output there.  The next call goes on from to.
    void Render(BandLimitedSynth& synth, uint64_t from, uint64_t to);

    // Runs the chip for ticks ticks and lists the output's changes: the tick
    // (1 = the first of the run, 0 = a change before it, from registers
    // written) and the new sum.
    struct Change {
        uint32_t tick;
        Sample level;
    };
    void Run(uint32_t ticks, std::vector<Change>& changes);
    // The sum of the channels now.
    Sample Output() const;
    // The envelope's ladder step now (0-31).
    uint32_t EnvelopeStep() const;
    // The noise bit now.
    uint32_t NoiseBit() const;
    // Channel 0-2's level now, 0 (silent) to 1 (full volume): its fixed
    // volume or where its envelope stands; 0 with tone and noise both off,
    // as the output stage then takes the held level away.
    float ChannelLevel(int channel) const;

    uint8_t reg[16] = {};
    uint32_t channel_mask = 7;
    // The counters count ticks up from 0 and fire on the tick they reach
    // their period (at once when a smaller period was written).  The tone
    // counters and bits (bit per channel):
    uint32_t tone_count[3] = {};
    uint8_t tone_bits = 0;
    // Position in the noise sequence (0 .. 131070) and its counter.
    uint32_t noise_pos = 0;
    uint32_t noise_count = 0;
    // Envelope: its counter, the step in the ramp (0-31), rising, holding at
    // the end.
    uint32_t env_count = 0;
    uint8_t env_step = 0;
    bool env_attack = false;
    bool env_holding = false;
    // Host time from the end of the last Render to the next tick, 2^-32 samples.
    uint64_t tick_phase = 0;
    // The level the synth was last given (its share of the synth's level).
    Sample emitted = 0;
    // Muted: the chip runs on and adds silence.
    bool mute = false;

    Sample level_table[32] = {};
    uint32_t tick_rate = 0;  // ticks per second
    uint32_t host_rate = 0;
    uint64_t tick_len = 0;     // host time of one tick, 2^-32 samples
    uint32_t fast_period = 0;  // tone periods up to it are at or above the host rate

private:
    template <typename Sink>
    void run(uint32_t ticks, Sink&& changed);
    uint32_t tone_period(int ch) const;
    uint32_t noise_period() const;  // in ticks: 2 N
    uint32_t env_period() const;
    // Ticks until a counter at count fires under period.
    static uint32_t ticks_left(uint32_t count, uint32_t period) { return count >= period ? 1 : period - count; }
    // How often a counter at count fires in ticks ticks; count moves on.
    static uint32_t count_ticks(uint32_t& count, uint32_t period, uint32_t ticks);
    void envelope_steps(uint32_t n);
    static uint32_t noise_run(uint32_t pos);
    static void build_noise_table();
    static uint8_t noise_bytes[noise_length / 8 + 16];
};

}  // namespace FM
