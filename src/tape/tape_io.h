// Building blocks shared by the tape loaders: a buffered sequential reader and
// the two-pass sample sink (count first, then fill a buffer of that size).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "tape/tape_formats.h"

namespace tape {

// Reads a TapeSource front to back through a small buffer.
class ByteReader {
public:
    ByteReader(TapeSource& source, uint64_t offset) : source(source), position(offset) {}

    // The next byte, or -1 at the end of the file.
    int next() {
        if (cursor == filled) {
            if (!refill()) return -1;
        }
        ++position;
        return buffer[cursor++];
    }

private:
    bool refill() {
        filled = source.read(position, buffer, sizeof buffer);
        cursor = 0;
        return filled != 0;
    }

    TapeSource& source;
    uint64_t position;
    size_t cursor = 0, filled = 0;
    uint8_t buffer[16384];
};

// Receives a loader's output.  With no buffer it only counts; with one it
// writes.  Output beyond the limit is dropped and full() tells the loader to
// stop.
class SampleSink {
public:
    explicit SampleSink(uint64_t limit, uint8_t* buffer = nullptr) : limit(limit), buffer(buffer) {}

    // count samples of one value.
    void put(uint8_t value, uint64_t count) {
        count = std::min(count, limit - written);
        if (buffer) std::memset(buffer + written, value, count);
        written += count;
    }
    // A run of count samples at level, as RunBytes of at most 127 each.
    void put_run(bool level, uint64_t count) {
        const uint8_t flag = level ? RUN_LEVEL : 0;
        for (; count > RUN_COUNT && !full(); count -= RUN_COUNT) put(flag | RUN_COUNT, 1);
        if (count) put(flag | static_cast<uint8_t>(count), 1);
    }
    bool full() const { return written >= limit; }
    uint64_t count() const { return written; }

private:
    uint64_t limit;
    uint8_t* buffer;
    uint64_t written = 0;
};

// Runs generate (bool(SampleSink&)) once to count and once to fill.  A
// generator that fails, or produces nothing, gives an empty image.
template <typename Generate>
TapeImage two_pass(uint32_t rate, bool sample_mode, uint64_t limit, Generate generate) {
    // Counted one past the limit to tell a cut tape from one that just fits.
    SampleSink counter(limit + 1);
    if (!generate(counter) || counter.count() == 0) return {};
    const uint64_t length = std::min(counter.count(), limit);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
    if (!buffer) return {};
    SampleSink filler(length, buffer.get());
    generate(filler);
    TapeImage image;
    image.samples = std::move(buffer);
    image.length = static_cast<int32_t>(length);
    image.rate = static_cast<int32_t>(rate);
    image.sample_mode = sample_mode;
    image.cut = counter.count() > limit;
    return image;
}

inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace tape
