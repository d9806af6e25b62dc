// PCM WAV tapes and the waveform shaper.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "tape/tape_formats.h"
#include "tape/tape_io.h"

namespace tape {

namespace {

// Hysteresis of the plain threshold: rise above +1024, fall at -1024.
constexpr int32_t threshold_high = 1024;
constexpr int32_t threshold_low = -1024;

// A centre line is drawn only through windows whose swing exceeds this.
constexpr int32_t min_swing = 4096;

// Reads are done in blocks of channels x 65536 bytes, at most this much.
constexpr size_t max_block_bytes = size_t{4} << 20;

// Sliding maximum (or minimum) over a window that moves right: a monotonic
// queue of (index, value) in a ring, so each sample is pushed and popped once.
class WindowExtreme {
public:
    WindowExtreme(size_t capacity, bool maximum) : maximum(maximum) {
        size_t size = 1;
        while (size < capacity) size <<= 1;
        index.resize(size);
        value.resize(size);
        mask = size - 1;
    }

    void push(int64_t i, int32_t v) {
        while (count && beats(v, value[(head + count - 1) & mask])) --count;
        index[(head + count) & mask] = i;
        value[(head + count) & mask] = v;
        ++count;
    }
    void drop_before(int64_t first) {
        while (count && index[head] < first) {
            head = (head + 1) & mask;
            --count;
        }
    }
    int32_t front() const { return value[head]; }

private:
    bool beats(int32_t a, int32_t b) const { return maximum ? a >= b : a <= b; }

    std::vector<int64_t> index;
    std::vector<int32_t> value;
    bool maximum;
    size_t mask = 0, head = 0, count = 0;
};

// Removes the centre line: C[i] is the middle of the swing over the window
// i - w .. i + w - 1 when the swing is large, else the sample itself (quiet
// stretches become 0).  Edges use the first and last centre computed.
void remove_centre(int32_t* s, int64_t n, int64_t w) {
    WindowExtreme high(static_cast<size_t>(2 * w + 1), true);
    WindowExtreme low(static_cast<size_t>(2 * w + 1), false);
    for (int64_t i = 0; i < 2 * w - 1; ++i) {
        high.push(i, s[i]);
        low.push(i, s[i]);
    }
    int32_t first = 0, last = 0;
    // s[i] is overwritten at step i; the queues keep the original values of
    // the samples behind it, and the samples ahead are still untouched.
    for (int64_t i = w; i < n - w; ++i) {
        high.push(i + w - 1, s[i + w - 1]);
        low.push(i + w - 1, s[i + w - 1]);
        high.drop_before(i - w);
        low.drop_before(i - w);
        const int32_t hi = high.front(), lo = low.front();
        const int32_t centre = hi - lo > min_swing ? (hi + lo) / 2 : s[i];
        if (i == w) first = centre;
        last = centre;
        s[i] -= centre;
    }
    for (int64_t i = 0; i < w; ++i) s[i] -= first;
    for (int64_t i = n - w; i < n; ++i) s[i] -= last;
}

// Walks the signal at 1/16-sample steps, linearly interpolated, and reports
// each cycle (high run, low run) in sixteenths; a cycle ends at a rising edge.
template <typename OnCycle>
void walk_cycles(const int32_t* s, uint64_t n, OnCycle on_cycle) {
    bool level = false;
    int64_t hi = 0, lo = 0;
    auto step = [&](bool now) {
        if (now == level) {
            (now ? hi : lo) += 1;
        } else if (!now) {
            lo += 1;
        } else {
            on_cycle(hi, lo);
            hi = 1;
            lo = 0;
        }
        level = now;
    };
    for (uint64_t k = 0; k + 1 < n; ++k) {
        const int32_t a = s[k], b = s[k + 1];
        if ((a > 0) == (b > 0)) {
            // The interpolated values lie between a and b: one level throughout.
            step(a > 0);
            (level ? hi : lo) += 15;
            continue;
        }
        const double d = static_cast<double>(b) - a;
        for (int m = 0; m < 16; ++m) step(a + static_cast<int64_t>(m * d / 16 + 0.5) > 0);
    }
    on_cycle(hi, lo);
}

}  // namespace

TapeImage shape_waveform(std::unique_ptr<int32_t[]> frames, uint64_t n, uint32_t rate, uint64_t max_samples) {
    if (!frames || n == 0 || !valid_tape_rate(rate)) return {};
    const double r = rate;
    int32_t* s = frames.get();
    const auto w = static_cast<int64_t>(r / 1000 + 0.5);
    // A file of at most 2w frames has no full window: it is taken as it is.
    if (static_cast<int64_t>(n) > 2 * w) remove_centre(s, static_cast<int64_t>(n), w);

    // Pass 0: histogram of the high widths of plausible cycles.
    const auto a0 = static_cast<int64_t>(16 * r / 2400 * 0.5 / 3 + 0.5);
    const auto b0 = static_cast<int64_t>(16 * r / 1200 * 0.5 * 3 + 0.5);
    std::vector<uint64_t> histogram(static_cast<size_t>(b0), 0);
    walk_cycles(s, n, [&](int64_t hi, int64_t lo) {
        if (a0 < hi && hi < b0 && lo > a0) ++histogram[static_cast<size_t>(hi)];
    });

    // Learn the short and long widths.  Too few cycles: the split sits at the
    // nominal 1600 Hz half cycle.  An empty class falls back to its nominal
    // half-cycle width (2400 Hz short, 1200 Hz long).
    double total = 0, moment = 0;
    for (int64_t x = 0; x < b0; ++x) {
        total += static_cast<double>(histogram[x]);
        moment += static_cast<double>(x) * static_cast<double>(histogram[x]);
    }
    const double mu = total > 115200 ? moment / total : 16 * r / 1920 * 0.5;
    const auto t0 = static_cast<int64_t>(mu + 0.5);
    double sum1 = 0, count1 = 0, sum2 = 0, count2 = 0;
    for (int64_t x = 0; x < b0; ++x) {
        const auto h = static_cast<double>(histogram[x]);
        if (x < t0) {
            sum1 += x * h;
            count1 += h;
        } else if (x < 2 * t0) {
            sum2 += x * h;
            count2 += h;
        }
    }
    const double mean1 = count1 > 0 ? sum1 / count1 : 16 * r / 2400 * 0.5;
    const double mean2 = count2 > 0 ? sum2 / count2 : 16 * r / 1200 * 0.5;
    const auto t = static_cast<int64_t>((mean1 + mean2) * 0.5 + 0.5);
    const auto a = static_cast<int64_t>(2 * mean1 - t + 0.5);
    const auto b = static_cast<int64_t>(2 * mean2 - t + 0.5);
    const auto short_len = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(mean1 / 16 + 0.5)));
    const auto long_len = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(mean2 / 16 + 0.5)));

    // Passes 1 and 2: count, then emit the cleaned cycles.
    auto emit = [&](SampleSink& sink) {
        walk_cycles(s, n, [&](int64_t hi, int64_t lo) {
            uint64_t high_len = static_cast<uint64_t>(hi) / 16, low_len = static_cast<uint64_t>(lo) / 16;
            if (a < hi && hi < b && lo > a) {
                high_len = hi > t ? long_len : short_len;
                if (lo < b) low_len = high_len;
            }
            sink.put(0xFF, high_len);
            sink.put(0x00, low_len);
        });
        return true;
    };
    return two_pass(rate, true, std::min(max_samples, max_tape_samples), emit);
}

namespace {

enum class Encoding { none, integer, floating };

// The sample encoding of a "fmt " chunk: PCM (1), IEEE float (3), or the
// extensible header (0xFFFE) whose sub-format GUID starts with one of them.
Encoding encoding_of(const uint8_t* fmt, uint32_t fmt_size, uint32_t bits) {
    uint16_t tag = get_le16(fmt);
    if (tag == 0xFFFE) {
        // cbSize, valid bits, channel mask, then the GUID whose first two bytes are the tag.
        if (fmt_size < 40) return Encoding::none;
        tag = get_le16(fmt + 24);
    }
    if (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) return Encoding::integer;
    if (tag == 3 && bits == 32) return Encoding::floating;
    return Encoding::none;
}

// One sample as a 16-bit value (wider ones keep their top 16 bits; floats
// are scaled by 32768 and clipped).
int32_t sample_value(const uint8_t* p, uint32_t bits, Encoding encoding) {
    if (encoding == Encoding::floating) {
        float f;
        std::memcpy(&f, p, sizeof f);
        if (!(f == f)) return 0;  // NaN
        const float v = f * 32768.0f;
        return v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int32_t>(v);
    }
    switch (bits) {
    case 8: return (int32_t{p[0]} - 128) * 256;
    case 16: return int32_t{static_cast<int16_t>(get_le16(p))};
    case 24:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24) >>
               16;
    default: return static_cast<int32_t>(get_le32(p)) >> 16;
    }
}

}  // namespace

TapeImage load_wav(TapeSource& source, uint64_t offset, const LoadOptions& options) {
    uint8_t riff[12];
    if (source.read(offset, riff, sizeof riff) != sizeof riff) return {};
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return {};

    // Walk the chunks: "fmt " first, then "data"; a chunk of odd size is
    // followed by one pad byte.  The search ends with the file.
    const uint64_t file_size = source.size();
    uint8_t fmt[40] = {};
    uint32_t fmt_size = 0;
    uint64_t chunk = offset + 12;
    uint64_t data_size = 0;
    for (;;) {
        uint8_t id[8];
        if (source.read(chunk, id, sizeof id) != sizeof id) return {};
        const uint32_t size = get_le32(id + 4);
        chunk += sizeof id;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            fmt_size = size;
            const size_t want = std::min<size_t>(size, sizeof fmt);
            if (source.read(chunk, fmt, want) != want) return {};
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (fmt_size == 0) return {};
            data_size = size;
            break;
        }
        chunk += uint64_t{size} + (size & 1);
    }
    if (fmt_size < 16) return {};
    const uint32_t channels = get_le16(fmt + 2);
    const uint32_t rate = get_le32(fmt + 4);
    const uint32_t bits = get_le16(fmt + 14);
    const Encoding encoding = encoding_of(fmt, fmt_size, bits);
    if (encoding == Encoding::none || channels == 0) return {};
    if (!valid_tape_rate(rate)) return {};

    // A data size larger than the file is cut to what the file holds.
    data_size = std::min(data_size, file_size - std::min(file_size, chunk));
    const uint32_t sample_bytes = bits / 8;
    const uint32_t frame_bytes = channels * sample_bytes;
    const uint64_t limit = std::min(options.max_samples, max_tape_samples);
    const uint64_t frames_in_file = data_size / frame_bytes;
    const uint64_t n = std::min(frames_in_file, limit);
    if (n < 1) return {};
    const bool input_cut = frames_in_file > limit;

    const size_t block_frames =
        std::max<size_t>(1, std::min<size_t>(size_t{channels} * 65536, max_block_bytes) / frame_bytes);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[block_frames * frame_bytes]);
    if (!block) return {};
    // Calls take(sample) with the first channel of every frame, in order.
    auto read_frames = [&](auto take) {
        for (uint64_t done = 0; done < n;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block_frames, n - done));
            const size_t got = source.read(chunk + done * frame_bytes, block.get(), want * frame_bytes) / frame_bytes;
            for (size_t f = 0; f < got; ++f) {
                const uint8_t* p = block.get() + f * frame_bytes;
                take(sample_value(p, bits, encoding));
            }
            // A file that shrank under us: the rest reads as silence.
            for (size_t f = got; f < want; ++f) take(0);
            done += want;
        }
    };

    if (!options.wave_shaper) {
        std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[n]);
        if (!out) return {};
        bool high = false;
        uint64_t i = 0;
        read_frames([&](int32_t s) {
            high = high ? s > threshold_low : s > threshold_high;
            out[i++] = high ? 0xFF : 0x00;
        });
        TapeImage image;
        image.samples = std::move(out);
        image.length = static_cast<int32_t>(n);
        image.rate = static_cast<int32_t>(rate);
        image.sample_mode = true;
        image.cut = input_cut;
        return image;
    }

    std::unique_ptr<int32_t[]> frames(new (std::nothrow) int32_t[n]);
    if (!frames) return {};
    uint64_t i = 0;
    read_frames([&](int32_t s) { frames[i++] = s; });
    TapeImage image = shape_waveform(std::move(frames), n, rate, limit);
    image.cut = image.cut || (input_cut && image.length > 0);
    return image;
}

}  // namespace tape
