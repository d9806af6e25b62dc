/*
 * Turns the bytes of a tape file into the level samples or RunBytes that the recorder plays.
 * load_tape picks a loader by the path's extension, and load_cas chooses again by the first bytes.
 * The loaders here that build a tape themselves hand two_pass a generator that it runs twice,
 * first to count and then to fill. A generator must therefore give the same output both times,
 * which is why its ByteReader is created inside the lambda and starts over on each pass. The pulse
 * helpers below write through the SampleSink, which drops what exceeds its limit.
 */
#include "tape/tape_formats.h"

#include <cctype>
#include <cstring>
#include <new>

#include "tape/tape_io.h"

namespace tape {

// The size is measured once, here. It stays 0 for a null file or a failed seek, and read() then
// returns 0 for any offset.
FileSource::FileSource(std::FILE* f) : file(f) {
    if (file && fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (end > 0) file_size = static_cast<uint64_t>(end);
    }
}

size_t FileSource::read(uint64_t offset, void* buffer, size_t n) {
    if (!file || offset >= file_size) return 0;
    // Seeking on every call makes reads independent of where an earlier one left the file
    // position.
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, n, file);
}

size_t MemorySource::read(uint64_t offset, void* buffer, size_t n) {
    if (offset >= data_size) return 0;
    // The check above keeps this subtraction from wrapping.
    const size_t count = std::min<uint64_t>(n, data_size - offset);
    std::memcpy(buffer, data + offset, count);
    return count;
}

bool ends_with(const char* path, const char* suffix) {
    const size_t path_length = std::strlen(path);
    const size_t suffix_length = std::strlen(suffix);
    if (path_length < suffix_length) return false;
    const char* tail = path + path_length - suffix_length;
    for (size_t i = 0; i < suffix_length; ++i) {
        const auto a = static_cast<unsigned char>(tail[i]);
        const auto b = static_cast<unsigned char>(suffix[i]);
        // tolower sees only ASCII bytes here; a byte of 0x80 or more has to match exactly.
        if (a != b && (a >= 0x80 || b >= 0x80 || std::tolower(a) != std::tolower(b))) return false;
    }
    return true;
}

namespace {

// Options can lower the cap but not raise it, so a length always fits the int32_t in TapeImage.
uint64_t limit_of(const LoadOptions& options) { return std::min(options.max_samples, max_tape_samples); }

// Byte-stream FSK at 48 kHz: a "1" bit is two 2400 Hz cycles, a "0" bit one
// 1200 Hz cycle; a byte is a start bit, 8 bits LSB first and 3 stop bits.
void fsk_cycle(SampleSink& sink, uint64_t half) {
    sink.put(0xFF, half);
    sink.put(0x00, half);
}

// Both bits last 40 samples: two cycles of 20, or one of 40.
void fsk_bit(SampleSink& sink, bool one) {
    if (one) {
        fsk_cycle(sink, 10);
        fsk_cycle(sink, 10);
    } else {
        fsk_cycle(sink, 20);
    }
}

// 12 bits of 40 samples make every byte 480 samples, or 10 ms.
void fsk_byte(SampleSink& sink, uint8_t value) {
    fsk_bit(sink, false);
    for (int i = 0; i < 8; ++i) fsk_bit(sink, (value >> i) & 1);
    for (int i = 0; i < 3; ++i) fsk_bit(sink, true);
}

// M5 cells at 48 kHz: low first, then high.
void m5_cell(SampleSink& sink, bool one) {
    sink.put(0x00, one ? 8 : 16);
    sink.put(0xFF, one ? 7 : 14);
}

// A 1 cell and a 0 cell lead each byte, then the bits follow LSB first. A 1 takes 15 samples and a
// 0 takes 30, so the duration depends on the value: 'H' (0x48, two 1 bits) takes 3 * 15 + 7 * 30 =
// 255 samples.
void m5_byte(SampleSink& sink, uint8_t value) {
    m5_cell(sink, true);
    m5_cell(sink, false);
    for (int i = 0; i < 8; ++i) m5_cell(sink, (value >> i) & 1);
}

// MZ pulses at 48 kHz as RunBytes: high, then low.
constexpr uint64_t mz_short_high = 11, mz_short_low = 15, mz_long_high = 24, mz_long_low = 29;

void mz_pulse(SampleSink& sink, bool long_pulse) {
    // Each half is below 127 samples, so a pulse is exactly two RunBytes and a byte from mz_byte
    // is 18.
    sink.put_run(true, long_pulse ? mz_long_high : mz_short_high);
    sink.put_run(false, long_pulse ? mz_long_low : mz_short_low);
}

void mz_pulses(SampleSink& sink, bool long_pulse, int count) {
    for (int i = 0; i < count && !sink.full(); ++i) mz_pulse(sink, long_pulse);
}

// A byte: a long pulse, then its bits MSB first.  Returns its 1 bits.
int mz_byte(SampleSink& sink, uint8_t value) {
    mz_pulse(sink, true);
    int ones = 0;
    for (int i = 7; i >= 0; --i) {
        const bool bit = (value >> i) & 1;
        ones += bit;
        mz_pulse(sink, bit);
    }
    return ones;
}

// Sends the low 16 bits of the count, high byte first. The 1 bits of these two bytes are not added
// to any count.
void mz_checksum(SampleSink& sink, uint32_t ones) {
    mz_byte(sink, static_cast<uint8_t>(ones >> 8));
    mz_byte(sink, static_cast<uint8_t>(ones));
}

}  // namespace

TapeImage load_bit_stream(TapeSource& source, const LoadOptions& options) {
    uint8_t head[40];
    const size_t got = source.read(0, head, sizeof head);
    if (got < 4) return {};
    uint32_t rate;
    uint64_t data;
    if (std::memcmp(head, "TAPE", 4) == 0) {
        if (got < sizeof head || head[27] != 1) return {};
        rate = get_le32(head + 28);
        data = sizeof head;
    } else {
        rate = get_le32(head);
        data = 4;
    }
    if (!valid_tape_rate(rate)) return {};
    // The rate comes from the file, so each bit becomes one sample without resampling: 0xA0 gives
    // FF 00 FF 00 00 00 00 00.
    return two_pass(rate, true, limit_of(options), [&](SampleSink& sink) {
        ByteReader reader(source, data);
        for (int value; !sink.full() && (value = reader.next()) >= 0;) {
            for (int bit = 7; bit >= 0; --bit) sink.put((value >> bit) & 1 ? 0xFF : 0x00, 1);
        }
        return true;
    });
}

TapeImage load_fsk(TapeSource& source, const LoadOptions& options) {
    return two_pass(48000, true, limit_of(options), [&](SampleSink& sink) {
        // 9600 cycles of 20 samples are 4 seconds of leader.
        for (int i = 0; i < 9600; ++i) fsk_cycle(sink, 10);
        uint8_t header[16];
        // Header bytes that a short file lacks go out as 0xFF, so 16 are always sent.
        std::memset(header, 0xFF, sizeof header);
        source.read(0, header, sizeof header);
        for (uint8_t value : header) fsk_byte(sink, value);
        for (int i = 0; i < 1280; ++i) fsk_cycle(sink, 10);
        ByteReader reader(source, sizeof header);
        for (int value; !sink.full() && (value = reader.next()) >= 0;) fsk_byte(sink, static_cast<uint8_t>(value));
        return true;
    });
}

TapeImage load_m5(TapeSource& source, const LoadOptions& options) {
    return two_pass(48000, true, limit_of(options), [&](SampleSink& sink) {
        ByteReader reader(source, 16);
        for (int type; !sink.full() && (type = reader.next()) >= 0;) {
            // An unknown block type makes the counting pass fail, and two_pass then returns an
            // empty image, dropping the blocks before it too.
            if (type != 'H' && type != 'D') return false;
            if (type == 'H') sink.put(0xFF, 1);
            const int leader = type == 'H' ? 945 : 59;
            for (int i = 0; i < leader; ++i) m5_cell(sink, true);
            m5_byte(sink, static_cast<uint8_t>(type));
            // A block cut short by the end of the file keeps what is there.
            const int length = reader.next();
            if (length >= 0) {
                m5_byte(sink, static_cast<uint8_t>(length));
                // A length byte of 0 stands for 256, and one more byte follows the data: length 3
                // copies 4 bytes.
                const int count = (length == 0 ? 256 : length) + 1;
                for (int i = 0, value; i < count && (value = reader.next()) >= 0; ++i) {
                    m5_byte(sink, static_cast<uint8_t>(value));
                }
            }
            m5_cell(sink, true);
        }
        sink.put(0xFF, 1);
        return true;
    });
}

TapeImage load_mz(TapeSource& source, const LoadOptions& options) {
    const uint64_t size = source.size();
    return two_pass(48000, false, limit_of(options), [&](SampleSink& sink) {
        uint8_t header[128];
        // offset never passes size because data_size is clamped, so the subtraction cannot wrap. A
        // final header with no byte after it is not played.
        for (uint64_t offset = 0; size - offset > sizeof header && !sink.full();) {
            if (source.read(offset, header, sizeof header) != sizeof header) break;
            // A data size running past the end of the file is cut there.
            const uint64_t data = offset + sizeof header;
            // In a 1000-byte file, a first record claiming 5000 bytes gets 1000 - 128 = 872, and
            // the next offset is 1000, which ends the loop.
            const uint64_t data_size = std::min<uint64_t>(get_le16(header + 0x12), size - data);
            // One second of low level, stored as 378 RunBytes: 377 of 127 samples and one of 121.
            sink.put_run(false, 48000);
            mz_pulses(sink, false, 10000);
            mz_pulses(sink, true, 40);
            mz_pulses(sink, false, 40);
            mz_pulse(sink, true);
            // The header goes out twice, each copy with its own count of 1 bits, with 256 short
            // pulses between them. The data below is sent once.
            for (int copy = 0; copy < 2; ++copy) {
                uint32_t ones = 0;
                for (uint8_t value : header) ones += mz_byte(sink, value);
                mz_checksum(sink, ones);
                mz_pulse(sink, true);
                if (copy == 0) mz_pulses(sink, false, 256);
            }
            mz_pulses(sink, false, 10000);
            mz_pulses(sink, true, 20);
            mz_pulses(sink, false, 20);
            mz_pulse(sink, true);
            ByteReader reader(source, data);
            uint32_t ones = 0;
            for (uint64_t i = 0; i < data_size && !sink.full(); ++i) {
                const int value = reader.next();
                if (value < 0) break;
                ones += mz_byte(sink, static_cast<uint8_t>(value));
            }
            mz_checksum(sink, ones);
            mz_pulse(sink, true);
            offset = data + data_size;
        }
        return true;
    });
}

TapeImage load_run_bytes(TapeSource& source, const LoadOptions& options) {
    return two_pass(48000, true, limit_of(options), [&](SampleSink& sink) {
        ByteReader reader(source, 0);
        for (int value; !sink.full() && (value = reader.next()) >= 0;) {
            // Expands each run into samples: 0x85 becomes five 0xFF bytes, while 0x80 and 0x00 add
            // nothing.
            sink.put(value & RUN_LEVEL ? 0xFF : 0x00, value & RUN_COUNT);
        }
        return true;
    });
}

TapeImage load_cas(TapeSource& source, const LoadOptions& options) {
    uint8_t head[16];
    const size_t got = source.read(0, head, sizeof head);
    // The last two bytes are "M5" in ASCII. The signatures must be tested first, since RunBytes
    // have none and take whatever is left.
    if (got >= 6 && std::memcmp(head, "SORD", 4) == 0 && head[4] == 0x4D && head[5] == 0x35) {
        return load_m5(source, options);
    }
    if (got >= 6 && std::memcmp(head, "\xD3\xD3\xD3\xD3\xD3\xD3", 6) == 0) return load_fsk(source, options);
    return load_run_bytes(source, options);
}

TapeImage load_mtw(TapeSource& source, const LoadOptions& options) {
    uint8_t head[20];
    if (source.read(0, head, sizeof head) != sizeof head) return {};
    // The 16-bit value at byte 18 moves the WAV start further: 16 there puts it at 144.
    return load_wav(source, 128 + uint64_t{get_le16(head + 18)}, options);
}

TapeImage load_tape(TapeSource& source, const char* path, const LoadOptions& options) {
    if (ends_with(path, ".wav") || ends_with(path, ".mti")) return load_wav(source, 0, options);
    if (ends_with(path, ".tap")) return load_bit_stream(source, options);
    if (ends_with(path, ".mzt") || ends_with(path, ".m12")) return load_mz(source, options);
    if (ends_with(path, ".mtw")) return load_mtw(source, options);
    if (ends_with(path, ".p6")) return load_fsk(source, options);
    if (ends_with(path, ".cas")) return load_cas(source, options);
    return {};
}

std::array<uint8_t, 44> recorded_wav_header(uint32_t data_bytes) {
    std::array<uint8_t, 44> header{};
    uint8_t* at = header.data();
    auto text = [&](const char* s) {
        std::memcpy(at, s, 4);
        at += 4;
    };
    auto number = [&](uint32_t v, int bytes) {
        // Writes the low byte first whatever the host's byte order: 48000 (0xBB80) becomes 80 BB
        // 00 00.
        for (int i = 0; i < bytes; ++i) *at++ = static_cast<uint8_t>(v >> (8 * i));
    };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data.
    number(data_bytes + 36, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2);  // PCM
    number(1, 2);  // mono
    number(48000, 4);
    number(48000, 4);  // bytes per second
    number(1, 2);      // block align
    number(8, 2);      // bits per sample
    text("data");
    number(data_bytes, 4);
    return header;
}

}  // namespace tape
