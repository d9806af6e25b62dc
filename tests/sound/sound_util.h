// Signal-counting utilities for the sound-generator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sound_test {

constexpr uint32_t chip_clock = 3579545;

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
