// The state fuzzer's seed corpus, replayed: every seed keeps the loader's
// promise (see fuzz/state_fuzz_input.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/state_fuzz_input.h"

namespace {

// Reads each corpus file whole, tallies its first byte modulo live_states as the live state it
// covers, and passes the bytes to run_input. A failed seed doesn't stop the later ones, but one
// under five bytes ends the test.
TEST(StateFuzzCorpus, SeedStatesAreRefusedUntouchedOrLoadAgainAlike) {
    const std::filesystem::path corpus = std::filesystem::path(KAVTRO_SOURCE_DIR) / "tests/app/fuzz/state_corpus";
    int seeds = 0;
    bool lives[state_fuzz::live_states] = {};
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from parsing as a function declaration.
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must come before input[0] is read, since an empty or unopened file gives an empty
        // vector.
        ASSERT_GE(input.size(), 5u) << entry.path();
        lives[input[0] % state_fuzz::live_states] = true;
        EXPECT_TRUE(state_fuzz::run_input(input.data(), input.size())) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 8);
    for (bool seen : lives) EXPECT_TRUE(seen) << "a live state without a seed";
}

}  // namespace
