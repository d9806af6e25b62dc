// Mixing and signal-counting utilities for the sound-generator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/fm/opn.h"

namespace sound_test {

constexpr uint32_t chip_clock = 3579545;

// Mixes count samples into a zeroed stereo buffer and returns the left
// channel, checking that right equals left.
inline std::vector<int32_t> mix(FM::OPN& chip, int32_t count) {
    std::vector<int32_t> stereo(2 * static_cast<size_t>(count), 0);
    chip.MixInto(stereo.data(), count);
    std::vector<int32_t> left(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        left[i] = stereo[2 * i];
        EXPECT_EQ(stereo[2 * i + 1], stereo[2 * i]) << "sample " << i;
    }
    return left;
}

// Sign changes of a signal, zero samples skipped.
inline int count_sign_changes(const std::vector<int32_t>& samples) {
    int changes = 0;
    int last = 0;
    for (int32_t v : samples) {
        if (v == 0) continue;
        const int sign = v > 0 ? 1 : -1;
        if (last != 0 && sign != last) ++changes;
        last = sign;
    }
    return changes;
}

}  // namespace sound_test
