// One fuzz input for the tape loaders: the first byte picks the file
// extension (low 3 bits) and the waveform shaper (bit 4); the rest is the
// tape file.  Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape/tape_formats.h"

namespace tape_fuzz {

constexpr const char* extensions[] = {"t.wav", "t.mti", "t.mtw", "t.tap", "t.mzt", "t.m12", "t.p6", "t.cas"};

struct Outcome {
    bool within_limits = true;  // every promise the recorder relies on holds
    int32_t length = 0;
};

inline Outcome load_input(const uint8_t* data, size_t size) {
    Outcome outcome;
    if (size < 1) return outcome;
    const char* path = extensions[data[0] % (sizeof extensions / sizeof extensions[0])];
    tape::MemorySource source(data + 1, size - 1);
    tape::LoadOptions options;
    options.wave_shaper = data[0] & 0x10;
    const tape::TapeImage image = tape::load_tape(source, path, options);
    outcome.length = image.length;
    bool ok = image.length >= 0 && static_cast<uint64_t>(image.length) <= tape::max_tape_samples;
    if (image.length > 0) {
        ok = ok && image.samples != nullptr && image.rate >= static_cast<int32_t>(tape::min_tape_rate) &&
             image.rate <= static_cast<int32_t>(tape::max_tape_rate);
        // Read every byte so the sanitizers see the whole buffer.
        uint64_t sum = 0;
        for (int32_t i = 0; ok && i < image.length; ++i) sum += image.samples[i];
        ok = ok && sum <= uint64_t{255} * static_cast<uint64_t>(image.length);
        // Run-length tapes hold RunBytes of 1..127 samples.
        for (int32_t i = 0; ok && !image.sample_mode && i < image.length; ++i) ok = (image.samples[i] & 0x7F) != 0;
    }
    outcome.within_limits = ok;
    return outcome;
}

}  // namespace tape_fuzz
