// libFuzzer target for the tape loaders.  The first input byte picks the
// file extension (low 4 bits) and the waveform shaper (bit 4); the rest is the
// tape file.  Every loaded tape must fit the limits the recorder relies on.
#include <cstdint>
#include <cstdlib>

#include "tape/tape_formats.h"

namespace {

constexpr const char* extensions[] = {"t.wav", "t.mti", "t.mtw", "t.tap", "t.mzt", "t.m12", "t.p6", "t.cas"};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* path = extensions[data[0] % (sizeof extensions / sizeof extensions[0])];
    tape::MemorySource source(data + 1, size - 1);
    tape::LoadOptions options;
    options.wave_shaper = data[0] & 0x10;
    const tape::TapeImage image = tape::load_tape(source, path, options);
    check(image.length >= 0 && static_cast<uint64_t>(image.length) <= tape::max_tape_samples);
    if (image.length > 0) {
        check(image.samples != nullptr);
        check(image.rate >= static_cast<int32_t>(tape::min_tape_rate) &&
              image.rate <= static_cast<int32_t>(tape::max_tape_rate));
        // Touch every byte so the sanitizers see the whole buffer.
        unsigned sum = 0;
        for (int32_t i = 0; i < image.length; ++i) sum += image.samples[i];
        check(sum <= 255u * static_cast<unsigned>(image.length));
    }
    return 0;
}
