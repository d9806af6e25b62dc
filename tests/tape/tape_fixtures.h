// Small generated tape files and decoders for the tape tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tape/tape_formats.h"

namespace tape_test {

using Bytes = std::vector<uint8_t>;

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    // The name joins the process id with suite and test name, so test processes running side by
    // side don't share a directory. It needs a running test: outside one, current_test_info()
    // returns null.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            // Parameterised tests have a '/' in their names, which would otherwise split the name
            // into nested directories. The cast keeps negative chars out of isalnum, where they
            // are undefined.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        path = std::filesystem::temp_directory_path() / ("kavtro_tape_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, so cleanup can't throw out of
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

// Returns void because ASSERT_NE needs that. A failed open ends this function but not the caller,
// which runs on with the failure recorded.
inline void write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file that can't be opened gives the same empty result as an empty file, so a caller has to
// tell the two apart itself.
inline Bytes read_file(const std::string& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    // c stays an int so that a 0xFF byte differs from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

// Little-endian, as RIFF wants it: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The terminating zero isn't written, so a chunk id takes exactly its four characters.
inline void put_text(Bytes& b, const char* s) {
    while (*s) b.push_back(static_cast<uint8_t>(*s++));
}

// A PCM WAV file.  channels[c][i] is frame i of channel c (16-bit values; for
// 8-bit files they are stored as v / 256 + 128).
struct WavSpec {
    uint16_t format = 1;
    uint16_t channel_count = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint32_t fmt_size = 16;
    bool with_data_chunk = true;
    bool list_chunk_first = false;  // an extra chunk between "fmt " and "data"
    uint32_t list_size = 6;         // its size; an odd one is followed by a pad byte
    uint16_t sub_format = 1;        // the extensible header's (format 0xFFFE, fmt_size 40)
    int64_t data_size_delta = 0;    // the "data" size field claims this much more
};

// Samples are encoded into body first, because the "data" header needs their byte count. The
// header fields come straight from spec, so a test can describe a file that contradicts its
// contents.
inline Bytes make_wav(const WavSpec& spec, const std::vector<std::vector<int32_t>>& channels) {
    Bytes body;
    // Channel 0 sets the frame count. The other channels must be at least as long, since they are
    // indexed without a check.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    for (size_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < spec.channel_count; ++c) {
            // Channels that spec announces but the caller didn't supply are written as silence.
            const int32_t v = c < channels.size() ? channels[c][i] : 0;
            const bool floating = spec.format == 3 || (spec.format == 0xFFFE && spec.sub_format == 3);
            if (spec.bits == 8) {
                // -32768 becomes 0 and 32767 becomes 255. Division truncates towards zero, so -255
                // to 255 all land on 128.
                body.push_back(static_cast<uint8_t>(v / 256 + 128));
            } else if (spec.bits == 24) {
                const auto w = static_cast<uint32_t>(v) << 8;
                for (int k = 0; k < 3; ++k) body.push_back(static_cast<uint8_t>(w >> (8 * k)));
            } else if (spec.bits == 32 && floating) {
                const float f = static_cast<float>(v) / 32768.0f;
                uint32_t w;
                std::memcpy(&w, &f, sizeof w);
                put32(body, w);
            } else if (spec.bits == 32) {
                put32(body, static_cast<uint32_t>(v) << 16);
            } else {
                // Any other bit depth also gets 16-bit samples, while the header still states
                // spec.bits.
                put16(body, static_cast<uint16_t>(static_cast<int16_t>(v)));
            }
        }
    }
    Bytes b;
    put_text(b, "RIFF");
    // A placeholder: the size is known once all chunks are appended and is patched in at the end.
    put32(b, 0);
    put_text(b, "WAVE");
    put_text(b, "fmt ");
    put32(b, spec.fmt_size);
    put16(b, spec.format);
    put16(b, spec.channel_count);
    put32(b, spec.rate);
    put32(b, spec.rate * spec.channel_count * spec.bits / 8);
    put16(b, static_cast<uint16_t>(spec.channel_count * spec.bits / 8));
    put16(b, spec.bits);
    // i counts from the start of the chunk body, whose first 16 bytes are already out. An fmt_size
    // below 16 changes the stated size but not those bytes.
    for (uint32_t i = 16; i < spec.fmt_size; ++i)
        b.push_back(spec.format == 0xFFFE && i == 24   ? spec.sub_format & 0xFF
                    : spec.format == 0xFFFE && i == 25 ? spec.sub_format >> 8
                                                       : 0);
    if (spec.fmt_size & 1) b.push_back(0);  // RIFF pads chunks to even sizes
    if (spec.list_chunk_first) {
        put_text(b, "LIST");
        put32(b, spec.list_size);
        for (uint32_t i = 0; i < spec.list_size + (spec.list_size & 1); ++i) b.push_back('a' + i % 26);
    }
    if (spec.with_data_chunk) {
        put_text(b, "data");
        // Signed 64-bit arithmetic lets a negative delta understate the size; the body itself is
        // unchanged.
        put32(b, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + spec.data_size_delta));
        b.insert(b.end(), body.begin(), body.end());
    }
    // The RIFF size leaves out the 8 bytes of the id and the size field itself.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
}

// Loads bytes as a file named path (only the extension matters).
inline tape::TapeImage load_bytes(const Bytes& bytes, const char* path, bool shaper = true,
                                  uint64_t max_samples = tape::max_tape_samples) {
    tape::MemorySource source(bytes.data(), bytes.size());
    tape::LoadOptions options;
    options.wave_shaper = shaper;
    options.max_samples = max_samples;
    return tape::load_tape(source, path, options);
}

inline Bytes image_bytes(const tape::TapeImage& image) {
    return Bytes(image.samples.get(), image.samples.get() + image.length);
}

// Runs of equal level in a sample-mode tape: (level, count).
struct LevelRun {
    bool level;
    uint64_t count;
    // Lets EXPECT_EQ compare whole vectors of runs.
    bool operator==(const LevelRun&) const = default;
};

// Bit 7 is the level and the other bits are ignored: 80 80 00 gives {true, 2}, {false, 1}. The
// counts add up to n.
inline std::vector<LevelRun> sample_runs(const uint8_t* samples, size_t n) {
    std::vector<LevelRun> runs;
    for (size_t i = 0; i < n; ++i) {
        const bool level = samples[i] & 0x80;
        if (runs.empty() || runs.back().level != level) runs.push_back({level, 0});
        ++runs.back().count;
    }
    return runs;
}

// Runs of a run-length tape, consecutive bytes of one level merged.
inline std::vector<LevelRun> run_byte_runs(const uint8_t* bytes, size_t n) {
    std::vector<LevelRun> runs;
    for (size_t i = 0; i < n; ++i) {
        const bool level = bytes[i] & 0x80;
        const uint64_t count = bytes[i] & 0x7F;
        // A zero count mustn't open a run, or it would split its neighbours: 85 00 83 gives one
        // high run of 8.
        if (count == 0) continue;
        if (runs.empty() || runs.back().level != level) runs.push_back({level, 0});
        runs.back().count += count;
    }
    return runs;
}

}  // namespace tape_test
