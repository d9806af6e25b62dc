// The fast checksums give zlib's values for every length and alignment,
// continuing from any start value, on bytes that make the sums large.
#include <gtest/gtest.h>

#include <zlib.h>

#include <vector>

#include "ground/sha1.h"
#include "ground/state.h"

namespace {

TEST(Checksum, Crc32AndAdler32AreZlibs) {
    std::vector<uint8_t> bytes(70000 + 64);
    uint32_t x = 99;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    std::vector<uint8_t> ones(20000 + 64, 0xFF);  // the largest Adler sums
    for (const std::vector<uint8_t>* data : {&bytes, &ones}) {
        for (size_t size : {0, 1, 15, 63, 64, 255, 256, 257, 271, 1000, 5536, 5552, 5553, 16383, 20000}) {
            for (size_t offset : {0, 1, 7}) {
                SCOPED_TRACE("size " + std::to_string(size) + " offset " + std::to_string(offset));
                const uint8_t* p = data->data() + offset;
                for (uint32_t start : {0u, 0x12345678u}) {
                    EXPECT_EQ(state_crc32(p, size, start), crc32(start, p, static_cast<uInt>(size)));
                    const uint32_t adler = start ? 0xFFF0FFF0u : 1u;  // 65520 in both halves
                    EXPECT_EQ(state_adler32(p, size, adler), adler32(adler, p, static_cast<uInt>(size)));
                }
            }
        }
    }
    EXPECT_EQ(state_crc32(bytes.data(), 70000), crc32(0, bytes.data(), 70000));
    EXPECT_EQ(state_adler32(bytes.data(), 70000), adler32(1, bytes.data(), 70000));
}

}  // namespace

namespace {

// FIPS 180 examples, a million "a"s, and the padding boundaries: at 55
// bytes the length still fits the last block, at 56 it takes another.
TEST(Checksum, Sha1OfKnownMessages) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
}

}  // namespace
