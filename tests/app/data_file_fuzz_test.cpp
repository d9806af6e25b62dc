// The data-file fuzzer's seed corpus, replayed: every seed keeps the loaders'
// promises (see fuzz/data_file_fuzz_input.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/data_file_fuzz_input.h"

namespace {

TEST(DataFileFuzzCorpus, SeedFilesKeepTheLoadersPromises) {
    const std::filesystem::path corpus = std::filesystem::path(KAVTRO_SOURCE_DIR) / "tests/app/fuzz/corpus";
    int seeds = 0;
    bool kinds[5] = {};
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file has no first byte, so this check must end the test before input[0] is read
        // below.
        ASSERT_FALSE(input.empty()) << entry.path();
        // The first byte modulo 5 gives the seed's kind, so a seed that begins with 7 marks kind
        // 2. The marks show that no kind is left out, which the count alone can't.
        kinds[input[0] % 5] = true;
        EXPECT_TRUE(data_fuzz::run_input(input.data(), input.size())) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 5);
    for (bool k : kinds) EXPECT_TRUE(k) << "a kind of file without a seed";
}

}  // namespace
