// Ssg: the square-wave, noise and envelope section of the OPN (registers 0-15).
//
// Three tone channels, one 17-bit noise generator and one 32-step envelope
// generator, all run as phase accumulators stepped once per sub-sample.  Every
// output sample is the average of 4 sub-samples, so the section writes straight
// into the host-rate stereo accumulators with no resampler.  The same value is
// added left and right.
//
// The mixer works in runs: between two edges (a tone flip, a change of the
// noise bit, an envelope step) every sub-sample has the same value, so it
// keeps where the next edge of each counter falls, jumps from edge to edge
// and adds each change of value into the samples it falls in.  The sums are
// integers, so the samples are the same as stepping sub-sample by
// sub-sample.  Samples are worked out ahead in blocks of up to 128 and handed
// out as asked for; the public counters stand where the caller has mixed to,
// and any change of registers, clock, volume or mask drops the rest of the
// block.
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
    // counters were restored from a saved state; call it after any outside
    // change of the counters).
    void Refresh();
    // Adds count stereo pairs (left, right) into buffer.
    void MixInto(Sample* buffer, int32_t count);
    // Channel 0-2's output level now, 0 (silent) to 1 (full volume): its
    // fixed volume or where its envelope stands; 0 with tone and noise both
    // off, as the output then stands still.
    float ChannelLevel(int channel) const;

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
    void mix_runs(Sample* out, int32_t count);
    // Sub-samples until the noise bit differs from the one at nc, for a count
    // whose low 17 bits are below the step (just after a bit change) or, with
    // exact set, for any count.
    template <bool Exact>
    int64_t noise_run(uint32_t nc) const;
    // Works out the next count samples (at most mix_block) into ahead[].
    void generate(int32_t count);
    // The envelope count after sub more sub-samples.
    uint32_t envelope_after(uint32_t ec, uint64_t sub) const;
    // The envelope's advance over count samples in which no channel uses it.
    void advance_unheard_envelope(int32_t count);
    void update_tone(int ch);
    void update_noise();
    void update_envelope_step();
    void update_level(int ch);
    static void build_noise_table();
    // What MixInto does, worked out again after a register, clock or mask change.
    void update_mix_setup();
    // The values of the sub-samples again, after a volume change.
    void update_levels();
    // The next edge of a tone, after its period changed.
    void tone_edge(int ch);
    void update_tone_edges();

    bool mix_stale = true;
    bool levels_stale = false;
    uint32_t tones_stale = 0;                                         // bit per channel whose period changed
    uint32_t mix_tone_on = 0, mix_noise_on = 0, mix_envelope_on = 0;  // bit per channel
    bool silent = false;
    uint8_t mix_kind = 0;  // 0 tones only, 1 with noise, 2 with the envelope

    // The run state, rebuilt with the set-up.  A sub-sample's value is
    // envelope * env_sign[i] + fixed[i], i = the three tone bits and the
    // noise bit: the signed sum of the channels on the envelope and of the
    // others.  edge_at[] holds where the next edge of tones A-C, the noise bit
    // and the envelope falls (never_ when the source changes nothing), on a
    // clock that counts the sub-samples mixed.
    static constexpr int64_t never_ = int64_t{1} << 62;
    int64_t mix_clock = 0;
    int64_t edge_at[5] = {never_, never_, never_, never_, never_};
    int64_t next_edge = never_;
    Sample run_value = 0;
    uint32_t mix_index = 0;  // i of the present run
    // The changes of value within a block of samples (see mix_runs).
    static constexpr int32_t mix_block = 256;
    Sample mix_weighted[mix_block + 2] = {};
    Sample mix_step[mix_block + 2] = {};
    // Samples worked out ahead, ahead[ahead_next] the next to hand out, and
    // the counters where they end; ahead_size samples are worked out at once.
    static constexpr int32_t ahead_most = 128;
    Sample ahead[mix_block] = {};
    int32_t ahead_next = 0, ahead_end = 0, ahead_size = 16;
    bool ahead_changed = true;  // the set-up changed since the last block
    uint32_t gen_tone[3] = {}, gen_noise = 0, gen_env = 0;
    Sample fixed[16] = {};
    int32_t env_sign[16] = {};
    // Sub-samples between edges of a counter whose low bits are below its
    // step: q, plus 1 when the low bits are below r (r = span mod step).
    uint32_t tone_q[3] = {}, tone_r[3] = {};
    uint32_t env_q = 0, env_r = 0;
    // The same for 1 to 32 noise bits (index k - 1), for noise_q_step.
    static constexpr int noise_runs = 32;
    uint32_t noise_q[noise_runs] = {}, noise_r[noise_runs] = {};
    uint32_t noise_q_step = 0;
};

}  // namespace FM
