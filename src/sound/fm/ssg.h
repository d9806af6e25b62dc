// Ssg: the square-wave, noise and envelope section of the OPN (registers 0-15).
//
// Three tone channels, one 17-bit noise generator and one 32-step envelope
// generator, all run as phase accumulators stepped once per sub-sample.  Every
// output sample is the average of 4 sub-samples, so the section writes straight
// into the host-rate stereo accumulators with no resampler.  The same value is
// added left and right.
//
// Registers: 0/1, 2/3, 4/5 tone periods (12 bits) of A, B, C; 6 noise period
// (5 bits); 7 mixer (bits 0-2 tone off, bits 3-5 noise off, bits 6-7 I/O port
// directions, stored only); 8-10 volumes (bit 4 selects the envelope); 11/12
// envelope period; 13 envelope shape; 14/15 the I/O ports, stored only.
#pragma once

#include <cstdint>

namespace FM {

using Sample = int32_t;

class Ssg {
public:
    static constexpr int32_t sub_samples = 4;

    Ssg();

    // Sets the rate-dependent bases for an SSG clock (the chip clock after its
    // prescaler) and a host sample rate, then recomputes the steps.
    void ApplyClock(uint32_t clock, uint32_t rate);
    // Rebuilds the shared volume and envelope tables for a gain in dB, then the
    // channel levels.
    void ApplyVolume(double db);
    // Registers 0-13 to 0, then 7 and 14 to 0xFF, and 15 = 0xFF.  The tone and
    // noise counters keep running from where they are.
    void Reset();
    void WriteRegister(uint32_t r, uint32_t v);
    uint32_t ReadRegister(uint32_t r) const { return reg[r & 15]; }
    // Bit i enables channel i (a disabled channel keeps a level of 0).
    void SetChannelMask(uint32_t mask);
    // Steps and levels again from the registers (after the registers and
    // counters were restored from a saved state).
    void Refresh();
    // Adds count stereo pairs (left, right) into buffer.
    void MixInto(Sample* buffer, int32_t count);

    uint8_t reg[16] = {};
    const Sample* envelope;
    Sample level[3] = {};
    uint32_t tone_count[3] = {};
    uint32_t tone_step[3] = {};
    uint32_t env_count = 0;
    uint32_t env_step = 0;
    uint32_t noise_count = 0;
    uint32_t noise_step = 0;
    uint32_t tone_base = 0;
    uint32_t env_base = 0;
    uint32_t noise_base = 0;
    uint32_t channel_mask = 0x3F;

    // Shared by every instance; the volume and envelope tables are rebuilt by
    // ApplyVolume, the noise table once at the first construction.
    static Sample volume_table[32];
    static Sample envelope_table[16][64];
    static uint32_t noise_table[2048];

private:
    template <bool UseEnvelope, bool UseNoise>
    void mix_loop(Sample* buffer, int32_t count, const uint32_t* tone_on, const uint32_t* noise_on,
                  const int32_t* env_mask);
    void update_tone(int ch);
    void update_noise();
    void update_envelope_step();
    void update_level(int ch);
    static void build_noise_table();
    // What MixInto does, worked out again after a register, clock or mask change.
    void update_mix_setup();

    bool mix_stale = true;
    bool silent = false;
    uint8_t mix_kind = 0;  // 0 tones only, 1 with noise, 2 with the envelope
    uint32_t mix_tone_on[3] = {};
    uint32_t mix_noise_on[3] = {};
    int32_t mix_env_mask[3] = {};
};

}  // namespace FM
