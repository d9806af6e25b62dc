// The tape loaders: each format from a small generated file, decoded back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/tape_fuzz_input.h"
#include "tape/tape_formats.h"
#include "tape_fixtures.h"

using namespace tape_test;

namespace {

// Only ASCII letters fold: ".cas" matches ".Cas", while the UTF-8 bytes C3 89 and C3 A9 (capital
// and small e acute) stay different. A path shorter than the suffix, such as "wav" against ".wav",
// has to give false rather than be compared from before its start.
TEST(TapeEndsWith, ComparesTheSuffixIgnoringCase) {
    struct Case {
        const char* path;
        const char* suffix;
        bool expected;
    } cases[] = {
        {"game.wav", ".wav", true},
        {"GAME.WAV", ".wav", true},
        {"a/b.Cas", ".cas", true},
        {"game.wave", ".wav", false},
        {"wav", ".wav", false},
        {"", ".p6", false},
        {".p6", ".p6", true},
        {"x.p6.bak", ".p6", false},
        {"\xC3\xA9t\xC3\xA9.mzt", ".MZT", true},
        {"\xC3\x89.WAV", "\xC3\xA9.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(tape::ends_with(c.path, c.suffix), c.expected) << c.path << " " << c.suffix;
}

TEST(TapeDispatch, UnknownExtensionAndEmptyFilesLoadNothing) {
    const Bytes some = {0x85, 0x05};
    EXPECT_EQ(load_bytes(some, "tape.bin").length, 0);
    EXPECT_EQ(load_bytes(some, "tape").length, 0);
    for (const char* path : {"e.wav", "e.mti", "e.mtw", "e.tap", "e.mzt", "e.m12", "e.cas"}) {
        EXPECT_EQ(load_bytes({}, path).length, 0) << path;
    }
    // Upper-case extensions are recognised.
    EXPECT_EQ(load_bytes(some, "TAPE.CAS").length, 10);
}

// ---------------------------------------------------------------- run bytes

TEST(TapeRunBytes, EachByteExpandsToItsCountAtItsLevel) {
    // Bit 7 is the level and the low 7 bits are the count. 0x85 gives 5 high samples, 0x03 gives 3
    // low and 0x81 gives 1 high, while 0x00 and 0x80 have a count of zero and add nothing: 9
    // samples in all.
    const tape::TapeImage image = load_bytes({0x85, 0x00, 0x03, 0x80, 0x81}, "t.cas");
    EXPECT_TRUE(image.sample_mode);
    EXPECT_EQ(image.rate, 48000);
    EXPECT_EQ(image_bytes(image), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF}));
    // Runs that all count zero add up to an empty tape, which reports length 0 just like a file
    // that failed to load.
    EXPECT_EQ(load_bytes({0x00, 0x80, 0x00}, "none.cas").length, 0);
}

TEST(TapeRunBytes, GigabytesOfSamplesAreCutAtTheTapeLimit) {
    // 2 MiB of full high runs claim 266 million samples.
    const Bytes huge(size_t{2} << 20, 0xFF);
    const tape::TapeImage image = load_bytes(huge, "huge.cas");
    ASSERT_EQ(static_cast<uint64_t>(image.length), tape::max_tape_samples);
    EXPECT_EQ(image.samples[0], 0xFF);
    // Reading the last sample shows that the buffer really is filled up to the limit, not merely
    // that the length was clamped.
    EXPECT_EQ(image.samples[image.length - 1], 0xFF);
    EXPECT_TRUE(image.cut);
    // A smaller limit cuts exactly there; a tape that just fits is not cut.
    const tape::TapeImage small = load_bytes(Bytes(100, 0xFF), "t.cas", true, 1000);
    EXPECT_EQ(small.length, 1000);
    EXPECT_TRUE(small.cut);
    // 100 bytes of 0xFF expand to 100 * 127 = 12700 samples, exactly the limit. The cut flag must
    // mean that samples were dropped, not that the limit was reached.
    EXPECT_FALSE(load_bytes(Bytes(100, 0xFF), "t.cas", true, 100 * 127).cut);
    // One channel of 500 frames gives 500 samples, so a limit of 499 drops one and a limit of 500
    // drops none. The last check repeats the cut with the shaper on.
    const Bytes wav = make_wav({}, {std::vector<int32_t>(500, 5000)});
    EXPECT_TRUE(load_bytes(wav, "t.wav", false, 499).cut);
    EXPECT_FALSE(load_bytes(wav, "t.wav", false, 500).cut);
    EXPECT_TRUE(load_bytes(wav, "t.wav", true, 499).cut);
}

// ---------------------------------------------------------------- bit stream

TEST(TapeBitStream, EveryByteGivesEightSamplesMsbFirst) {
    Bytes raw;
    // Without a "TAPE" signature the file opens with just a four-byte sample rate, and the bits
    // start at offset 4.
    put32(raw, 22050);
    raw.push_back(0xA5);
    raw.push_back(0x01);
    const tape::TapeImage image = load_bytes(raw, "t.tap");
    EXPECT_EQ(image.rate, 22050);
    EXPECT_TRUE(image.sample_mode);
    // 0xA5 is 10100101 and gives the first eight samples; 0x01 gives seven low samples and then
    // one high.
    EXPECT_EQ(image_bytes(image), (Bytes{0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
}

TEST(TapeBitStream, TapeHeaderCarriesVersionAndRate) {
    // Builds a 40-byte header: the text at 0, filler up to 27, the version at 27, the rate at 28
    // to 31 and filler up to 40. The single data byte 0xF0 follows, so exactly eight samples come
    // out only if the whole header is skipped.
    auto with_header = [](uint8_t version, uint32_t rate) {
        Bytes b;
        put_text(b, "TAPE");
        b.resize(27, 0x20);
        b.push_back(version);
        put32(b, rate);
        b.resize(40, 0x11);
        b.push_back(0xF0);
        return b;
    };
    const tape::TapeImage image = load_bytes(with_header(1, 44100), "t.tap");
    EXPECT_EQ(image.rate, 44100);
    EXPECT_EQ(image_bytes(image), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(load_bytes(with_header(2, 44100), "t.tap").length, 0) << "bad version byte";
    EXPECT_EQ(load_bytes(with_header(0, 44100), "t.tap").length, 0) << "bad version byte";
    Bytes truncated = with_header(1, 44100);
    // 30 bytes end in the middle of the rate field at 28 to 31.
    truncated.resize(30);
    EXPECT_EQ(load_bytes(truncated, "t.tap").length, 0) << "truncated header";
}

TEST(TapeBitStream, AbsurdRatesLoadNothing) {
    // 999 and 384001 probe the edges of the accepted range. 0xFFFFFFFF would turn into -1 if it
    // were stored in a signed 32-bit rate without a check.
    for (uint32_t rate : {0u, 1u, 999u, 384001u, 0xFFFFFFFFu}) {
        Bytes raw;
        put32(raw, rate);
        raw.push_back(0xFF);
        EXPECT_EQ(load_bytes(raw, "t.tap").length, 0) << rate;
    }
    // These are the low three bytes of 44100 in little-endian order; with the fourth missing there
    // is no complete rate to read.
    Bytes three = {0x44, 0xAC, 0x00};
    EXPECT_EQ(load_bytes(three, "t.tap").length, 0);
}

// ---------------------------------------------------------------- FSK

// Half-cycle widths of an FSK tape (each cycle high then low, equal halves).
std::vector<uint64_t> fsk_halves(const tape::TapeImage& image) {
    std::vector<uint64_t> halves;
    const std::vector<LevelRun> runs = sample_runs(image.samples.get(), static_cast<size_t>(image.length));
    // An even number of runs means that each high half has its low half. The loop below relies on
    // this pairing, and because the halves must be equal it stores only the first of each pair.
    EXPECT_EQ(runs.size() % 2, 0u);
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
        EXPECT_TRUE(runs[i].level && !runs[i + 1].level);
        EXPECT_EQ(runs[i].count, runs[i + 1].count) << "cycle " << i / 2;
        halves.push_back(runs[i].count);
    }
    return halves;
}

// Reads bits from the half-cycle widths, with `at` counting cycles. A 0 is one cycle of 20 + 20
// samples and a 1 is two cycles of 10 + 10, so either takes 40 samples. The widths are held by
// reference and must outlive the reader.
struct FskReader {
    const std::vector<uint64_t>& halves;
    size_t at = 0;

    int bit() {
        if (at < halves.size() && halves[at] == 20) return ++at, 0;
        if (at + 1 < halves.size() && halves[at] == 10 && halves[at + 1] == 10) return at += 2, 1;
        // Neither pattern fits, or the tape has ended. The position stays where it is, so a caller
        // that loops has to stop on -1.
        return -1;
    }
    // A byte is a 0 start bit, eight data bits with the lowest first, and three 1 bits: 12 bits of
    // 40 samples, or 480 samples. Returns -1 as soon as the framing or a bit is wrong.
    int byte() {
        if (bit() != 0) return -1;
        int value = 0;
        for (int i = 0; i < 8; ++i) {
            const int b = bit();
            if (b < 0) return -1;
            value |= b << i;
        }
        for (int i = 0; i < 3; ++i) {
            if (bit() != 1) return -1;
        }
        return value;
    }
    // count cycles of 10 + 10 samples.
    bool lead(int count) {
        for (int i = 0; i < count; ++i, ++at) {
            if (at >= halves.size() || halves[at] != 10) return false;
        }
        return true;
    }
};

// Decodes a whole FSK tape: lead, 16 header bytes, gap, the rest.
Bytes decode_fsk(const tape::TapeImage& image) {
    const std::vector<uint64_t> halves = fsk_halves(image);
    FskReader reader{halves};
    Bytes out;
    // 9600 cycles of 20 samples make the 192000 samples of lead that the length checks count; the
    // 1280 cycles of the gap make 25600.
    EXPECT_TRUE(reader.lead(9600));
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(reader.byte()));
    EXPECT_TRUE(reader.lead(1280));
    while (reader.at < halves.size()) {
        const int value = reader.byte();
        EXPECT_GE(value, 0) << "at cycle " << reader.at;
        // A failed read may not have moved the reader, so without this break the loop could run
        // forever.
        if (value < 0) break;
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

TEST(TapeFsk, SixteenByteFileGivesLeadHeaderAndGap) {
    Bytes file;
    // The values climb from 0x01 in steps of 0x11; the last one, 256, wraps to 0x00.
    for (int i = 0; i < 16; ++i) file.push_back(static_cast<uint8_t>(0x11 * i + 1));
    const tape::TapeImage image = load_bytes(file, "t.p6");
    // Lead, 16 header bytes of 480 samples each (7680), and gap. The gap is there even though no
    // data follows it.
    EXPECT_EQ(image.length, 192000 + 7680 + 25600);
    EXPECT_EQ(image.rate, 48000);
    EXPECT_TRUE(image.sample_mode);
    EXPECT_EQ(decode_fsk(image), file);
}

TEST(TapeFsk, ShortFilePadsTheHeaderAndLongFileFollowsTheGap) {
    const tape::TapeImage short_image = load_bytes({0x01, 0x80, 0x5A}, "short.p6");
    Bytes expected = {0x01, 0x80, 0x5A};
    // The header always occupies 16 bytes on the tape, so a 3-byte file gets 13 bytes of 0xFF and
    // is as long as a full 16-byte one.
    expected.resize(16, 0xFF);
    EXPECT_EQ(short_image.length, 192000 + 7680 + 25600);
    EXPECT_EQ(decode_fsk(short_image), expected);

    // A ".cas" opening with six 0xD3 bytes is the same FSK tape.
    Bytes cas(16, 0xD3);
    for (int i = 0; i < 5; ++i) cas.push_back(static_cast<uint8_t>(i * 37));
    const tape::TapeImage cas_image = load_bytes(cas, "t.cas");
    EXPECT_EQ(cas_image.length, 192000 + 7680 + 25600 + 5 * 480);
    EXPECT_EQ(decode_fsk(cas_image), cas);
}

// ---------------------------------------------------------------- M5

Bytes m5_file(const Bytes& blocks) {
    // The six signature bytes are padded with zeros to a 16-byte file header; the blocks start
    // right after it.
    Bytes b = {'S', 'O', 'R', 'D', 0x4D, 0x35};
    b.resize(16, 0);
    b.insert(b.end(), blocks.begin(), blocks.end());
    return b;
}

// One decoded block. `leader` counts the "1" cells before the block without the cells that belong
// to framing, so it can be compared directly with the expected leader length.
struct M5Block {
    int leader;
    int type;
    Bytes bytes;  // the length byte and the block's bytes
};

// Decodes the cells of an M5 tape (low run 8 = "1", 16 = "0") into blocks.
std::vector<M5Block> decode_m5(const tape::TapeImage& image) {
    const std::vector<LevelRun> runs = sample_runs(image.samples.get(), static_cast<size_t>(image.length));
    std::vector<int> cells;
    // An 'H' block opens with one high sample.
    const size_t first_cell = runs.front().level ? 1 : 0;
    if (first_cell) {
        EXPECT_EQ(runs.front().count, 1u);
    }
    EXPECT_EQ(runs.back().count, 8u) << "the last cell's 7 high samples and one more";
    // Each cell is a low run followed by a high run. A "1" cell may show 8 high samples instead of
    // 7 because the extra high sample that opens an 'H' block, or ends the tape, merges with it. A
    // "0" cell has no such tolerance.
    for (size_t i = first_cell; i + 1 < runs.size(); i += 2) {
        const LevelRun low = runs[i], high = runs[i + 1];
        EXPECT_FALSE(low.level);
        if (low.count == 8) {
            EXPECT_TRUE(high.count == 7 || high.count == 8) << high.count;
            cells.push_back(1);
        } else {
            EXPECT_EQ(low.count, 16u);
            EXPECT_EQ(high.count, 14u);
            cells.push_back(0);
        }
    }
    std::vector<M5Block> blocks;
    size_t at = 0;
    // Reads eight cells, lowest bit first. `at()` throws when the cells run out, so a malformed
    // tape fails the test instead of reading past the vector.
    auto bits8 = [&] {
        int v = 0;
        for (int i = 0; i < 8; ++i) v |= cells.at(at++) << i;
        return v;
    };
    bool first = true;
    while (at < cells.size()) {
        int ones = 0;
        while (at < cells.size() && cells[at] == 1) ++ones, ++at;
        // Reaching the end while counting ones means that no further block starts; only the end
        // cell of the previous block may remain.
        if (at == cells.size()) {
            EXPECT_EQ(ones, 1) << "one end cell after the last block";
            break;
        }
        ++at;  // the byte's "0" cell
        M5Block block;
        // The run of ones also holds the "1" that frames the type byte and, after the first block,
        // the end cell of the block before. A leader of 945 on the first block is therefore
        // counted as 946 ones, and one of 59 on the second as 61.
        block.leader = ones - (first ? 1 : 2);  // minus the byte's "1" (and the last end cell)
        first = false;
        block.type = bits8();
        // The lambda runs at once, so the "1", "0" framing ahead of the length byte is checked and
        // skipped before the byte itself is read.
        const int length = [&] {
            EXPECT_EQ(cells.at(at), 1);
            EXPECT_EQ(cells.at(at + 1), 0);
            at += 2;
            return bits8();
        }();
        block.bytes.push_back(static_cast<uint8_t>(length));
        // A block carries one byte more than its length says, and a length of 0 stands for 256:
        // length 2 is followed by 3 bytes, length 0 by 257.
        const int count = (length == 0 ? 256 : length) + 1;
        // Stops early when the next two cells are not a "1", "0" frame. That is how a block cut
        // short by the end of the file yields just the bytes it has: the lone end cell has no cell
        // after it.
        for (int i = 0; i < count && at + 1 < cells.size() && cells[at] == 1 && cells[at + 1] == 0; ++i) {
            at += 2;
            block.bytes.push_back(static_cast<uint8_t>(bits8()));
        }
        blocks.push_back(block);
    }
    return blocks;
}

TEST(TapeM5, HeaderAndDataBlocksBecomeLeadersAndFramedBytes) {
    Bytes data_block = {'D', 0x00};
    for (int i = 0; i < 257; ++i) data_block.push_back(static_cast<uint8_t>(i * 7));
    Bytes blocks = {'H', 0x02, 0xA1, 0x5C, 0x3E};
    blocks.insert(blocks.end(), data_block.begin(), data_block.end());
    blocks.insert(blocks.end(), {'H', 0x01, 0x42, 0x99});
    const tape::TapeImage image = load_bytes(m5_file(blocks), "m5.cas");
    EXPECT_TRUE(image.sample_mode);
    EXPECT_EQ(image.rate, 48000);
    const std::vector<M5Block> decoded = decode_m5(image);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].leader, 945);
    EXPECT_EQ(decoded[0].type, 'H');
    EXPECT_EQ(decoded[0].bytes, (Bytes{0x02, 0xA1, 0x5C, 0x3E}));
    EXPECT_EQ(decoded[1].leader, 59);
    EXPECT_EQ(decoded[1].type, 'D');
    // The expected bytes skip only the type 'D', since the decoder keeps the length byte at the
    // front.
    EXPECT_EQ(decoded[1].bytes, Bytes(data_block.begin() + 1, data_block.end())) << "L = 0 carries 257 bytes";
    EXPECT_EQ(decoded[2].leader, 945);
    EXPECT_EQ(decoded[2].bytes, (Bytes{0x01, 0x42, 0x99}));
}

TEST(TapeM5, BadBlockTypeLoadsNothingAndACutBlockKeepsItsBytes) {
    // The 'H' block is complete and valid, yet the unknown type after it rejects the whole file
    // rather than just the rest.
    EXPECT_EQ(load_bytes(m5_file({'H', 0x01, 0x10, 0x20, 'X', 0x00}), "m5.cas").length, 0);
    EXPECT_EQ(load_bytes(m5_file({0x00}), "m5.cas").length, 0);

    // Length 0x10 promises 17 bytes but only two are present; the block still loads with those
    // two.
    const tape::TapeImage cut = load_bytes(m5_file({'D', 0x10, 0x01, 0x02}), "m5.cas");
    const std::vector<M5Block> decoded = decode_m5(cut);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].bytes, (Bytes{0x10, 0x01, 0x02}));
}

// ---------------------------------------------------------------- MZ

// The pulses of an MZ tape after its leading second of silence: 'S' for
// 11 + 15 samples, 'L' for 24 + 29.
struct MzTape {
    uint64_t silence = 0;
    std::string pulses;
};

std::vector<MzTape> decode_mz(const tape::TapeImage& image) {
    for (int32_t i = 0; i < image.length; ++i) {
        const int count = image.samples[i] & 0x7F;
        EXPECT_TRUE(count >= 1 && count <= 127) << "RunByte " << i;
    }
    const std::vector<LevelRun> runs = run_byte_runs(image.samples.get(), static_cast<size_t>(image.length));
    std::vector<MzTape> records;
    // A tape that is empty or starts high has no leading silence, so it decodes to no records and
    // the caller's size check fails.
    if (runs.empty() || runs[0].level) return records;
    records.push_back({runs[0].count, {}});
    for (size_t i = 1; i + 1 < runs.size(); i += 2) {
        const LevelRun high = runs[i], low = runs[i + 1];
        EXPECT_TRUE(high.level && !low.level);
        if (high.count == 11 && low.count == 15) {
            records.back().pulses.push_back('S');
        } else if (high.count == 24 && low.count == 29) {
            records.back().pulses.push_back('L');
        } else if (high.count == 24 && low.count > 29) {
            // A record's last long pulse runs into the next record's silence.
            records.back().pulses.push_back('L');
            // A long pulse ends with 29 low samples and the next record opens low, so the two
            // merge into one run: 48029 low samples are the pulse's 29 and a silence of 48000. The
            // 'L' has to be added first, because this push changes which record is last.
            records.push_back({low.count - 29, {}});
        } else {
            ADD_FAILURE() << "pulse " << high.count << "/" << low.count;
        }
    }
    // One run of silence plus high and low pairs is always odd; an even count would leave a pulse
    // half read.
    EXPECT_EQ(runs.size() % 2, 1u);
    return records;
}

// Walks the pulse string from left to right. It refers to the record's string without copying it,
// so the record must outlive the parser.
struct MzParser {
    const std::string& p;
    size_t at = 0;
    // Consumes exactly `count` pulses of one kind. On a mismatch the position stays at the
    // offending pulse, so the checks that follow usually fail too and the first failure is the one
    // to look at.
    bool repeat(char kind, int count) {
        for (int i = 0; i < count; ++i, ++at) {
            if (at >= p.size() || p[at] != kind) return false;
        }
        return true;
    }
    // A byte is one long pulse followed by eight data pulses, highest bit first, where long means
    // 1. This is the opposite bit order to the FSK and M5 decoders above.
    int byte() {
        if (!repeat('L', 1)) return -1;
        int v = 0;
        for (int i = 0; i < 8; ++i, ++at) {
            if (at >= p.size()) return -1;
            v = v << 1 | (p[at] == 'L');
        }
        return v;
    }
    // bytes followed by their 16-bit count of 1 bits.
    Bytes block(size_t count) {
        Bytes out;
        int ones = 0;
        for (size_t i = 0; i < count; ++i) {
            const int v = byte();
            EXPECT_GE(v, 0);
            out.push_back(static_cast<uint8_t>(v));
            ones += __builtin_popcount(v);
        }
        // The two initialisers run in order, so the high byte is read first. For the data FF 00 81
        // the count is 8 + 0 + 2 = 10, stored as 00 0A.
        const int hi = byte(), lo = byte();
        EXPECT_EQ(hi << 8 | lo, ones) << "checksum";
        return out;
    }
};

Bytes mz_header(uint16_t size, uint8_t fill) {
    // The header is 128 bytes, with the size of the data after it at 0x12, low byte first.
    // Everything else is filler that lets the test tell one header from another.
    Bytes h(128, fill);
    h[0x12] = static_cast<uint8_t>(size);
    h[0x13] = static_cast<uint8_t>(size >> 8);
    return h;
}

// The calls must follow the tape's order, since they share one position. The header part has a
// leader of 10000 short pulses and holds the header twice, 256 short pulses apart; the data part
// has its own leader, a 20 + 20 mark instead of 40 + 40, and a single copy.
void expect_mz_record(const MzTape& record, const Bytes& header, const Bytes& data) {
    EXPECT_EQ(record.silence, 48000u);
    MzParser parser{record.pulses};
    EXPECT_TRUE(parser.repeat('S', 10000));
    EXPECT_TRUE(parser.repeat('L', 40));
    EXPECT_TRUE(parser.repeat('S', 40));
    EXPECT_TRUE(parser.repeat('L', 1));
    EXPECT_EQ(parser.block(128), header);
    EXPECT_TRUE(parser.repeat('L', 1));
    EXPECT_TRUE(parser.repeat('S', 256));
    EXPECT_EQ(parser.block(128), header);
    EXPECT_TRUE(parser.repeat('L', 1));
    EXPECT_TRUE(parser.repeat('S', 10000));
    EXPECT_TRUE(parser.repeat('L', 20));
    EXPECT_TRUE(parser.repeat('S', 20));
    EXPECT_TRUE(parser.repeat('L', 1));
    EXPECT_EQ(parser.block(data.size()), data);
    EXPECT_TRUE(parser.repeat('L', 1));
    // Nothing may follow the closing long pulse, so surplus pulses are caught as well.
    EXPECT_EQ(parser.at, record.pulses.size());
}

TEST(TapeMz, RecordsBecomePulseTrainsInRunLengthMode) {
    const Bytes header1 = mz_header(3, 0x01), data1 = {0xFF, 0x00, 0x81};
    const Bytes header2 = mz_header(1, 0xC3), data2 = {0x7E};
    Bytes file = header1;
    file.insert(file.end(), data1.begin(), data1.end());
    file.insert(file.end(), header2.begin(), header2.end());
    file.insert(file.end(), data2.begin(), data2.end());
    file.push_back(0x55);  // 128 bytes or fewer left over are not a record

    for (const char* path : {"t.mzt", "t.m12"}) {
        const tape::TapeImage image = load_bytes(file, path);
        EXPECT_FALSE(image.sample_mode) << path;
        EXPECT_EQ(image.rate, 48000);
        const std::vector<MzTape> records = decode_mz(image);
        ASSERT_EQ(records.size(), 2u);
        expect_mz_record(records[0], header1, data1);
        expect_mz_record(records[1], header2, data2);
    }
}

TEST(TapeMz, SizeRunningPastTheEndKeepsTheBytesThereAndTinyFilesLoadNothing) {
    // The header claims 1000 data bytes but three follow. The header on the tape must still say
    // 1000, because it is copied as it stands and only the data is shortened.
    Bytes file = mz_header(1000, 0x20);
    file.insert(file.end(), {0x12, 0x34, 0x56});
    const std::vector<MzTape> records = decode_mz(load_bytes(file, "t.mzt"));
    ASSERT_EQ(records.size(), 1u);
    expect_mz_record(records[0], mz_header(1000, 0x20), {0x12, 0x34, 0x56});

    EXPECT_EQ(load_bytes(mz_header(0, 0), "t.mzt").length, 0) << "exactly 128 bytes";
    EXPECT_EQ(load_bytes({1, 2, 3}, "t.mzt").length, 0);
}

// ---------------------------------------------------------------- WAV

TEST(TapeWav, SixteenBitStereoUsesTheLeftChannel) {
    std::vector<int32_t> left, right;
    for (int i = 0; i < 400; ++i) {
        // The channels start at opposite levels and switch at different intervals, 10 and 7
        // samples, so using the right channel or a mix of both would not match.
        left.push_back((i / 10) % 2 ? -12000 : 12000);
        right.push_back((i / 7) % 2 ? 12000 : -12000);
    }
    WavSpec spec;
    spec.channel_count = 2;
    spec.rate = 22050;
    const tape::TapeImage image = load_bytes(make_wav(spec, {left, right}), "s.wav", false);
    EXPECT_EQ(image.rate, 22050);
    ASSERT_EQ(image.length, 400);
    // A jump between 12000 and -12000 crosses both thresholds at once, so each sample can be
    // compared by its sign with no delay.
    for (int i = 0; i < 400; ++i) EXPECT_EQ(image.samples[i], left[i] > 0 ? 0xFF : 0x00) << i;
}

TEST(TapeWav, ThresholdWithHysteresisWhenTheShaperIsOff) {
    // Sine waves of 40 samples per cycle.
    auto sine = [](double amplitude) {
        std::vector<int32_t> s;
        for (int i = 0; i < 400; ++i) s.push_back(static_cast<int32_t>(amplitude * std::sin(i * 2 * M_PI / 40)));
        return s;
    };
    const tape::TapeImage square = load_bytes(make_wav({}, {sine(2000)}), "s.wav", false);
    ASSERT_EQ(square.length, 400);
    const std::vector<LevelRun> runs = sample_runs(square.samples.get(), 400);
    // Rises above +1024 (sin > 0.512, 3.4 samples in) and falls below -1024:
    // each half cycle is delayed the same, so the square keeps the period.
    ASSERT_GE(runs.size(), 19u);
    EXPECT_FALSE(runs.front().level);
    // Samples 0 to 3 stay low: sample 3 is about 908 and sample 4 about 1175, the first one above
    // 1024.
    EXPECT_EQ(runs.front().count, 4u);
    // The last run is left out because the final switch comes at sample 384 and the tape ends 16
    // samples later.
    for (size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i].count, 20u) << i;

    // A peak of 800 never reaches 1024, so the level keeps its initial low for all 400 samples.
    const tape::TapeImage quiet = load_bytes(make_wav({}, {sine(800)}), "q.wav", false);
    ASSERT_EQ(quiet.length, 400);
    EXPECT_EQ(sample_runs(quiet.samples.get(), 400), (std::vector<LevelRun>{{false, 400}}));

    // 8-bit data is centred on 128 and scaled by 256: 133 is +1280, 125 -768.
    WavSpec eight;
    eight.bits = 8;
    // 1280 switches the level high, -768 lies between the thresholds and holds it, and -1280
    // switches it low. The final -768 then holds low, so the same value gives two different
    // levels.
    const tape::TapeImage bytes = load_bytes(make_wav(eight, {{1280, -768, 1280, -1280, -768}}), "e.wav", false);
    EXPECT_EQ(image_bytes(bytes), (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST(TapeWav, WiderFloatAndExtensibleFilesLoadLikeSixteenBitOnes) {
    // A 1200/2400 Hz square wave with a slow drift, as a tape would hold.
    std::vector<int32_t> signal;
    for (int i = 0; i < 44100 / 4; ++i) signal.push_back(((i / 18) % 2 ? 12000 : -12000) + (i % 1000) * 4);
    WavSpec plain;
    for (bool shaper : {false, true}) {
        const Bytes reference = image_bytes(load_bytes(make_wav(plain, {signal}), "r.wav", shaper));
        // Without this, a loader that rejected everything would pass, because empty would equal
        // empty.
        ASSERT_FALSE(reference.empty());
        struct Case {
            const char* what;
            WavSpec spec;
        };
        std::vector<Case> cases;
        // Each case starts from the default spec and changes only what it names, so a failure
        // points at that one difference. The parameter is `auto` because each lambda has its own
        // type.
        auto add = [&](const char* what, auto change) {
            WavSpec s;
            change(s);
            cases.push_back({what, s});
        };
        add("24-bit", [](WavSpec& s) { s.bits = 24; });
        add("32-bit", [](WavSpec& s) { s.bits = 32; });
        add("32-bit float", [](WavSpec& s) { s.bits = 32, s.format = 3; });
        add("extensible PCM", [](WavSpec& s) { s.format = 0xFFFE, s.fmt_size = 40, s.bits = 24; });
        add("extensible float", [](WavSpec& s) { s.format = 0xFFFE, s.fmt_size = 40, s.bits = 32, s.sub_format = 3; });
        // RIFF chunks of odd size are followed by a padding byte, so a 7-byte chunk takes 8. A
        // loader that skipped only 7 would look for the next chunk one byte too early.
        add("odd chunk before data", [](WavSpec& s) { s.list_chunk_first = true, s.list_size = 7; });
        add("odd fmt chunk", [](WavSpec& s) { s.fmt_size = 17; });
        for (const Case& c : cases)
            EXPECT_EQ(image_bytes(load_bytes(make_wav(c.spec, {signal}), "c.wav", shaper)), reference) << c.what;
    }
}

TEST(TapeWav, BrokenHeadersLoadNothing) {
    const std::vector<int32_t> signal(100, 5000);
    struct Case {
        const char* what;
        WavSpec spec;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        WavSpec s;
        change(s);
        cases.push_back({what, s});
    };
    add("not PCM", [](WavSpec& s) { s.format = 2; });
    add("16-bit float", [](WavSpec& s) { s.format = 3; });
    add("12-bit", [](WavSpec& s) { s.bits = 12; });
    add("zero channels", [](WavSpec& s) { s.channel_count = 0; });
    add("zero rate", [](WavSpec& s) { s.rate = 0; });
    // Two billion still fits in a signed 32-bit rate, so only an upper limit can refuse it.
    add("absurd rate", [](WavSpec& s) { s.rate = 2000000000; });
    add("no data chunk", [](WavSpec& s) { s.with_data_chunk = false; });
    add("short fmt chunk", [](WavSpec& s) { s.fmt_size = 14; });
    // The extensible format keeps its real sample kind in a sub-format field that 24 bytes are too
    // short to hold.
    add("short extensible header", [](WavSpec& s) { s.format = 0xFFFE, s.fmt_size = 24; });
    add("extensible of another kind", [](WavSpec& s) { s.format = 0xFFFE, s.fmt_size = 40, s.sub_format = 2; });
    for (const Case& c : cases) {
        for (bool shaper : {false, true}) {
            EXPECT_EQ(load_bytes(make_wav(c.spec, {signal}), "b.wav", shaper).length, 0) << c.what;
        }
    }
    Bytes truncated = make_wav({}, {signal});
    // A RIFF header and a 16-byte fmt chunk take 12 + 8 + 16 = 36 bytes, so 30 end inside the fmt
    // chunk.
    truncated.resize(30);
    EXPECT_EQ(load_bytes(truncated, "b.wav").length, 0) << "truncated header";
}

TEST(TapeWav, DataSizeIsCutToTheFileAndOtherChunksAreSkipped) {
    std::vector<int32_t> signal;
    for (int i = 0; i < 101; ++i) signal.push_back(i % 2 ? 3000 : -3000);
    WavSpec spec;
    // The data chunk claims about 1 GiB more than the file holds; the length must come from the
    // bytes present, here 101 frames.
    spec.data_size_delta = 1 << 30;
    spec.list_chunk_first = true;
    const tape::TapeImage image = load_bytes(make_wav(spec, {signal}), "b.wav", false);
    ASSERT_EQ(image.length, 101);
    EXPECT_EQ(image.samples[0], 0x00);
    EXPECT_EQ(image.samples[1], 0xFF);

    // An odd byte at the end is no whole 16-bit frame.
    Bytes odd = make_wav({}, {{3000}});
    odd.pop_back();
    EXPECT_EQ(load_bytes(odd, "o.wav", false).length, 0);
}

TEST(TapeWav, MtwSkipsItsHeaderAndMtiIsPlainWav) {
    std::vector<int32_t> signal;
    for (int i = 0; i < 50; ++i) signal.push_back(i < 25 ? 9000 : -9000);
    const Bytes wav = make_wav({}, {signal});
    Bytes mtw(128 + 10, 0x00);
    // Byte 18 gives the size of the block after the 128-byte header, so the WAV starts at 128 + 10
    // = 138.
    mtw[18] = 10;
    mtw.insert(mtw.end(), wav.begin(), wav.end());
    for (const auto& [bytes, path] : {std::pair{mtw, "t.mtw"}, std::pair{wav, "t.mti"}}) {
        const tape::TapeImage image = load_bytes(bytes, path, false);
        ASSERT_EQ(image.length, 50) << path;
        EXPECT_EQ(sample_runs(image.samples.get(), 50), (std::vector<LevelRun>{{true, 25}, {false, 25}})) << path;
    }
    // 19 bytes end long before the 128-byte header is complete.
    EXPECT_EQ(load_bytes(Bytes(19, 0), "t.mtw").length, 0);
}

}  // namespace

// ---------------------------------------------------------------- fuzz seeds

namespace {

TEST(TapeFuzzCorpus, SeedFilesAreTapesWithinTheLimits) {
    const std::filesystem::path corpus = std::filesystem::path(KAVTRO_SOURCE_DIR) / "tests/tape/fuzz/corpus";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const Bytes input = read_file(entry.path().string());
        const tape_fuzz::Outcome outcome = tape_fuzz::load_input(input.data(), input.size());
        EXPECT_TRUE(outcome.within_limits) << entry.path();
        // An input that loads nothing still counts as within the limits, so this check is what
        // proves that each seed gets past its loader's header tests.
        EXPECT_GT(outcome.length, 0) << entry.path();
        ++files;
    }
    // An empty corpus directory would otherwise pass without checking anything.
    EXPECT_GE(files, 8);
}

}  // namespace
