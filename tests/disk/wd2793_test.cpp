// The controller driven as a program drives it: commands written, the
// status and data registers polled every few clocks, DRQ served or not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/frontend_test_util.h"
#include "disk/disk_image.h"
#include "disk/wd2793.h"
#include "fuzz/fdc_fuzz_input.h"

namespace {

// Short enough to catch each byte in time; ASlowProgramLosesData polls every 300 clocks and misses
// some.
constexpr int64_t poll = 40;  // clocks between two polls, a tight Z80 loop

// Time is simulated: the controller is told the clock on each call, and nothing moves on unless a
// test or helper advances now. A test normally calls insert() first, then writes registers, issues
// a command and polls until INTRQ.
struct Fdc : ::testing::Test {
    ScratchDir dir;
    DiskImage disk;
    WD2793 fdc;
    int64_t now = 0;

    // A two-sided disk whose every byte tells where it is.
    void insert(bool two_sides = true, bool read_only = false) {
        std::vector<uint8_t> bytes(DiskImage::side_bytes * (two_sides ? 2 : 1));
        // Sector index * 7 plus the offset in the sector, modulo 256. Byte 1000 lies in sector 1
        // at offset 488, so it holds 495 - 256 = 239.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512 * 7 + i % 512);
        const std::string path = dir.file("d.dsk");
        write_text(path, std::string(bytes.begin(), bytes.end()));
        // Comes after the file is written and before it is opened, so that the image opens write
        // protected.
        if (read_only) chmod(path.c_str(), 0444);
        std::string error;
        // A failed ASSERT leaves this helper but not the calling test, which would then go on
        // without a disk in the drive.
        ASSERT_TRUE(disk.open(path, &error)) << error;
        fdc.drives[0].disk = &disk;
        // Starts the motor too; without it commands end with NOT_READY.
        fdc.select(0, 0, true, now);
    }
    uint8_t expected(int track, int side, int sector, int i) const {
        // Same formula as insert(), reached from the geometry. Track 12, side 1, sector 4 of a
        // two-sided disk is index 25 * 9 + 3 = 228, so its first byte is 1596 mod 256 = 60. The
        // side count comes from the inserted disk.
        const std::size_t index = (std::size_t(track) * disk.sides() + side) * 9 + sector - 1;
        return static_cast<uint8_t>(index * 7 + i);
    }
    void command(uint8_t c) { fdc.write(0, c, now); }
    // Polls until the command ends; returns its status.
    uint8_t wait_end(int64_t limit = 10 * WD2793::cpu_clock) {
        for (int64_t end = now + limit; now < end; now += poll)
            if (fdc.intrq(now)) return fdc.read(0, now);
        // Reached after ten simulated seconds by default. The 0xFF returned here is a marker that
        // ASelectionChangedDuringACommand checks for.
        ADD_FAILURE() << "the command did not end";
        return 0xFF;
    }
    // Reads every byte the command offers, polling DRQ.
    std::vector<uint8_t> read_all() {
        std::vector<uint8_t> got;
        // Stops at INTRQ without reading the status, which is left for the caller. Running out of
        // time is not reported here, so callers check the number of bytes.
        for (int64_t end = now + 10 * WD2793::cpu_clock; now < end && !fdc.intrq(now); now += poll)
            if (fdc.drq(now)) got.push_back(fdc.read(3, now));
        return got;
    }
    // Feeds bytes whenever DRQ asks.
    void write_all(const std::vector<uint8_t>& bytes) {
        // Once the bytes run out, DRQ goes unanswered but polling continues until the command
        // ends.
        std::size_t i = 0;
        for (int64_t end = now + 10 * WD2793::cpu_clock; now < end && !fdc.intrq(now); now += poll)
            if (fdc.drq(now) && i < bytes.size()) fdc.write(3, bytes[i++], now);
    }
    // The target goes through the data register. The head moves by the difference from the track
    // register, so that register must match the head beforehand for the seek to land on the right
    // track.
    void seek(int track) {
        fdc.write(3, static_cast<uint8_t>(track), now);
        command(0x10);
        wait_end();
    }
};

TEST_F(Fdc, TypeOneCommandsMoveTheHeadAndTheTrackRegister) {
    insert();
    struct Case {
        const char* what;
        int head_before, track_before, data;
        uint8_t command;
        int head_after, track_after;
        uint8_t status;  // without index and head-loaded bits
        int64_t min_clocks;
    };
    const int64_t ms = WD2793::cpu_clock / 1000;
    // In "track register off" the controller steps 5 - 3 = 2 tracks in, from 10 to 12. The verify
    // then looks for track 5, finds 12 and gives up with SEEK_ERROR. The last row relies on the
    // one before it having stepped out, so keep those two in this order.
    const Case cases[] = {
        {"restore", 5, 5, 0, 0x03, 0, 0, WD2793::TRACK0, 5 * 30 * ms},
        {"seek in", 0, 0, 10, 0x10, 10, 10, 0, 10 * 6 * ms},
        {"seek with verify", 3, 3, 7, 0x14, 7, 7, 0, 4 * 6 * ms + 30 * ms},
        {"seek, track register off", 10, 3, 5, 0x14, 12, 5, WD2793::SEEK_ERROR, 4 * WD2793::revolution},
        {"step in, updated", 4, 4, 0, 0x51, 5, 5, 0, 12 * ms},
        {"step out, not updated", 4, 4, 0, 0x61, 3, 4, 0, 12 * ms},
        {"step out at track 0", 0, 0, 0, 0x60, 0, 0, WD2793::TRACK0, 6 * ms},
        {"step repeats the last direction (out)", 6, 6, 0, 0x30, 5, 5, 0, 6 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Places the head directly, leaving the track register free to disagree with it.
        fdc.drives[0].head = c.head_before;
        fdc.write(1, static_cast<uint8_t>(c.track_before), now);
        fdc.write(3, static_cast<uint8_t>(c.data), now);
        const int64_t start = now;
        command(c.command);
        EXPECT_TRUE(fdc.read(0, now) & WD2793::BUSY);
        const uint8_t status = wait_end();
        EXPECT_EQ(status & ~(WD2793::INDEX | WD2793::HEAD_LOADED), c.status);
        EXPECT_EQ(fdc.drives[0].head, c.head_after);
        EXPECT_EQ(fdc.read(1, now), c.track_after);
        EXPECT_GE(now - start, c.min_clocks);
        // The slack leaves room for a verify, which has to wait for sector IDs to come round.
        EXPECT_LT(now - start, c.min_clocks + 6 * WD2793::revolution);
    }
}

TEST_F(Fdc, TheIndexBitPulsesFiveTimesASecond) {
    insert();
    int rising = 0;
    bool was = false;
    for (int64_t end = now + WD2793::cpu_clock; now < end; now += 1000) {
        const bool index = fdc.read(0, now) & WD2793::INDEX;
        // Counts changes from low to high, so a pulse seen by several samples counts once.
        rising += index && !was;
        was = index;
    }
    EXPECT_EQ(rising, 5);
    fdc.select(0, 0, false, now);  // motor off: not ready, no pulses
    EXPECT_EQ(fdc.read(0, now) & (WD2793::NOT_READY | WD2793::INDEX), WD2793::NOT_READY);
}

TEST_F(Fdc, ReadSectorDeliversTheSectorByDrq) {
    insert();
    seek(12);
    // Side 1 is chosen after the seek; the data must then come from that side of track 12.
    fdc.select(0, 1, true, now);
    fdc.write(2, 4, now);
    command(0x80);
    const std::vector<uint8_t> got = read_all();
    const uint8_t status = fdc.read(0, now);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(got.size(), 512u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(got[i], expected(12, 1, 4, i)) << i;
}

// In 0x8A, bit 1 turns on the side comparison and bit 3 asks for side 1. The IDs on side 0 say 0,
// so no sector matches although sector 1 exists.
TEST_F(Fdc, TypeTwoErrors) {
    struct Case {
        const char* what;
        bool disk, motor, read_only;
        int sector, side;
        uint8_t command;
        uint8_t status;
    };
    const Case cases[] = {
        {"no disk", false, true, false, 1, 0, 0x80, WD2793::NOT_READY},
        {"motor off", true, false, false, 1, 0, 0x80, WD2793::NOT_READY},
        {"no sector 10", true, true, false, 10, 0, 0x80, WD2793::NOT_FOUND},
        {"side compare fails", true, true, false, 1, 0, 0x8A, WD2793::NOT_FOUND},
        {"write protected", true, true, true, 1, 0, 0xA0, WD2793::WRITE_PROTECT},
        {"second side of a one-sided disk", true, true, false, 1, 1, 0x80, WD2793::NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disk.close();
        fdc.drives[0].disk = nullptr;
        // The previous row may have left the file read-only, and insert() writes the same path
        // again.
        chmod(dir.file("d.dsk").c_str(), 0644);
        if (c.disk) insert(std::string(c.what) != "second side of a one-sided disk", c.read_only);
        // Must follow insert(), which selects side 0 with the motor on and would override the
        // row's settings.
        fdc.select(0, c.side, c.motor, now);
        fdc.write(2, static_cast<uint8_t>(c.sector), now);
        const int64_t start = now;
        command(c.command);
        EXPECT_EQ(wait_end() & 0xFE, c.status);
        if (c.status == WD2793::NOT_FOUND) {
            // The first pulse can come at once, so five pulses guarantee just four full turns.
            EXPECT_GE(now - start, 4 * WD2793::revolution);  // five index pulses searched
        }
    }
}

TEST_F(Fdc, ASlowProgramLosesData) {
    insert();
    fdc.write(2, 1, now);
    command(0x80);
    int taken = 0;
    for (int64_t end = now + WD2793::cpu_clock; now < end && !fdc.intrq(now); now += 300)  // 84 us a poll
        if (fdc.drq(now)) {
            fdc.read(3, now);
            ++taken;
        }
    EXPECT_EQ(fdc.read(0, now), WD2793::LOST_DATA);
    EXPECT_LT(taken, 512);

    // Writing: nothing before the write gate leaves the sector alone.
    std::vector<uint8_t> before(disk.sector(0, 0, 2), disk.sector(0, 0, 2) + 512);
    fdc.write(2, 2, now);
    command(0xA0);
    // Polls for the end without answering DRQ, so the write has no data to start with.
    EXPECT_EQ(wait_end(), WD2793::LOST_DATA);
    EXPECT_EQ(std::vector<uint8_t>(disk.sector(0, 0, 2), disk.sector(0, 0, 2) + 512), before);
    EXPECT_FALSE(disk.dirty());
}

TEST_F(Fdc, WriteSectorStoresWhatTheProgramWrites) {
    insert();
    seek(40);
    fdc.write(2, 9, now);
    command(0xA0);
    std::vector<uint8_t> bytes(512);
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<uint8_t>(255 - i);
    write_all(bytes);
    EXPECT_EQ(fdc.read(0, now), 0);
    EXPECT_EQ(std::vector<uint8_t>(disk.sector(40, 0, 9), disk.sector(40, 0, 9) + 512), bytes);
    EXPECT_TRUE(disk.dirty());
    // Two sides of nine sectors make 18 a track: 40 * 18 + 8 is track 40, side 0, sector 9.
    EXPECT_EQ(disk.written_sectors(), (std::vector<uint32_t>{40 * 18 + 8}));
}

TEST_F(Fdc, ReadAddressGivesTheNextIdWithItsCrc) {
    insert();
    seek(2);
    command(0xC0);
    const std::vector<uint8_t> id = read_all();
    ASSERT_EQ(id.size(), 6u);
    EXPECT_EQ(id[0], 2);
    EXPECT_EQ(id[1], 0);
    // Which ID comes next depends on where the disk has turned to, so the sector number is checked
    // as a range.
    EXPECT_GE(id[2], 1);
    EXPECT_LE(id[2], 9);
    // Size code 2 means 128 << 2 = 512 bytes.
    EXPECT_EQ(id[3], 2);
    // CRC-CCITT over A1 A1 A1 FE C H R N, preset 0xFFFF.
    uint16_t crc = 0xFFFF;
    // Shifting by 8 + i lines up bit 7 - i of the byte with the top bit of the CRC, so bits are
    // fed in highest first. The three A1 marks count towards the CRC.
    for (uint8_t b : {uint8_t{0xA1}, uint8_t{0xA1}, uint8_t{0xA1}, uint8_t{0xFE}, id[0], id[1], id[2], id[3]})
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(((crc ^ (b << (8 + i))) & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    EXPECT_EQ(id[4] << 8 | id[5], crc);
    EXPECT_EQ(fdc.read(2, now), 2);  // the track address lands in the sector register
}

TEST_F(Fdc, WriteTrackFormatsAndReadTrackShowsIt) {
    insert();
    seek(7);
    fdc.select(0, 1, true, now);
    // A standard track as a formatter writes it: F5 for the marks, F7 for the CRCs.
    std::vector<uint8_t> raw;
    auto put = [&raw](int n, uint8_t v) { raw.insert(raw.end(), n, v); };
    put(80, 0x4E), put(12, 0), put(3, 0xF6), put(1, 0xFC), put(50, 0x4E);
    for (int r = 1; r <= 9; ++r) {
        put(12, 0), put(3, 0xF5), put(1, 0xFE);
        raw.push_back(7), raw.push_back(1), raw.push_back(static_cast<uint8_t>(r)), raw.push_back(2);
        put(1, 0xF7), put(22, 0x4E), put(12, 0), put(3, 0xF5), put(1, 0xFB);
        // The fill values 0x11 to 0x19 tell the sectors apart and stay clear of F5 to F7, which
        // the controller turns into marks and CRCs instead of writing as they are.
        put(512, static_cast<uint8_t>(0x10 + r));
        put(1, 0xF7), put(84, 0x4E);
    }
    // The lead-in is 146 bytes and a sector block 656, so 146 + 9 * 656 = 6050 bytes come before
    // this filler. An F7 puts two CRC bytes on the track, so the tail of the filler may not be
    // asked for.
    put(WD2793::track_bytes - static_cast<int>(raw.size()), 0x4E);
    command(0xF0);
    write_all(raw);
    EXPECT_EQ(fdc.read(0, now), 0);
    for (int r = 1; r <= 9; ++r) EXPECT_EQ(disk.sector(7, 1, r)[100], 0x10 + r) << r;
    EXPECT_EQ(disk.sector(7, 0, 1)[0], expected(7, 0, 1, 0));  // the other side untouched

    command(0xE0);
    const std::vector<uint8_t> track = read_all();
    ASSERT_EQ(track.size(), static_cast<std::size_t>(WD2793::track_bytes));
    int data_fields = 0;
    // The bound keeps the marks, the FB and the 512 data bytes, 516 in all, inside the track.
    for (std::size_t i = 0; i + 516 < track.size(); ++i)
        if (track[i] == 0xA1 && track[i + 1] == 0xA1 && track[i + 2] == 0xA1 && track[i + 3] == 0xFB) {
            // The running count doubles as the sector number, so the fields must also appear in
            // the order 1 to 9.
            EXPECT_EQ(track[i + 4], 0x10 + ++data_fields);
        }
    EXPECT_EQ(data_fields, 9);
}

TEST_F(Fdc, ForceInterrupt) {
    insert();
    fdc.write(2, 3, now);
    command(0x80);
    // Not long enough for the read to finish, so the next command interrupts it.
    now += 1000;
    command(0xD0);  // terminate, no interrupt
    EXPECT_FALSE(fdc.intrq(now));
    EXPECT_EQ(fdc.read(0, now) & WD2793::BUSY, 0);
    command(0xD8);  // immediate: held through status reads
    EXPECT_TRUE(fdc.intrq(now));
    fdc.read(0, now);
    EXPECT_TRUE(fdc.intrq(now));
    // Besides ending a command, 0xD0 releases the interrupt that reading the status could not.
    command(0xD0);
    EXPECT_FALSE(fdc.intrq(now));
    command(0xD4);  // at every index pulse
    int pulses = 0;
    for (int64_t end = now + WD2793::cpu_clock; now < end; now += 1000)
        if (fdc.intrq(now)) {
            ++pulses;
            // Here a status read does drop INTRQ, so a pulse is counted once, unlike the immediate
            // interrupt above.
            fdc.read(0, now);
        }
    EXPECT_EQ(pulses, 5);
}

}  // namespace

namespace {

// The fuzzer's seed corpus, run as a test: each input keeps the promises.
TEST(FdcFuzzCorpus, EverySeedKeepsThePromises) {
    const std::filesystem::path corpus = std::filesystem::path(KAVTRO_SOURCE_DIR) / "tests/disk/fuzz/corpus";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::vector<uint8_t> bytes = read_bytes(entry.path().string());
        EXPECT_TRUE(fdc_fuzz::run_input(bytes.data(), bytes.size())) << entry.path();
        ++inputs;
    }
    // Without a minimum, an empty corpus folder would pass with nothing run.
    EXPECT_GE(inputs, 5);
}

}  // namespace

namespace {

// The program changes the drive or side while a command runs: the command
// carries on with what is selected now, and a missing disk or side is a
// missing sector, never a write into nothing.
TEST_F(Fdc, ASelectionChangedDuringACommand) {
    insert(false);
    fdc.write(2, 5, now);
    command(0xA0);
    // Feeds 100 of the 512 bytes; n counts bytes taken rather than polls, so the loop ends in the
    // middle of the sector.
    for (int n = 0; n < 100; now += poll)
        if (fdc.drq(now)) fdc.write(3, 0x77, now), ++n;
    fdc.select(1, 0, true, now);  // drive B: empty
    EXPECT_NE(wait_end(), 0xFF);
    // The bytes already sent must not reach the disk: the sector belongs to drive 0, and the
    // selection moved before it was complete.
    EXPECT_NE(disk.sector(0, 0, 5)[0], 0x77);

    fdc.select(0, 0, true, now);
    fdc.write(2, 6, now);
    command(0x80);
    // Just 100 clocks in, before the sector has been found, so the search itself runs into the
    // missing side.
    now += 100;
    fdc.select(0, 1, true, now);  // the second side of a one-sided disk
    EXPECT_EQ(wait_end() & WD2793::NOT_FOUND, WD2793::NOT_FOUND);
}

}  // namespace
