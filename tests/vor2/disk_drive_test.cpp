// The disk drive unit on the whole machine: a Z80 program drives the
// controller through its registers (disk_probe.asm) on a generated image,
// and what it read and wrote is checked against the image file; a state
// taken before a write puts the disk back.
#include <gtest/gtest.h>

#include <memory>

#include "file_limit.h"
#include "ground/state.h"
#include "vor2/machine.h"
#include "vor2/memory.h"
#include "vor2/ram_mapper.h"
#include "vor2/slot_disk.h"
#include "vor2_fixture.h"

namespace {

constexpr std::size_t disk_bytes = 2 * DiskImage::side_bytes;

std::size_t at(int track, int side, int number) { return ((std::size_t(track) * 2 + side) * 9 + number - 1) * 512; }

struct DiskMachine {
    vor2_test::ScratchDir dir;
    HostLink host;
    std::unique_ptr<MACHINE> m;
    std::vector<uint8_t> program = vor2_test::z80_program("disk_probe");
    std::vector<uint8_t> image = vor2_test::pattern(disk_bytes, 3);

    explicit DiskMachine(bool with_disk_rom = true) {
        EXPECT_FALSE(program.empty());
        dir.write("BASIC.ROM", program);
        dir.write("SUB.ROM", vor2_test::pattern(0x4000));
        if (with_disk_rom) dir.write("DISK.ROM", std::vector<uint8_t>(0x4000, 0xC9));
        dir.write("game.dsk", image);
        host.program_dir = dir.path;
        m = std::make_unique<MACHINE>(&host);
        m->reset_machine();
    }
    const uint8_t* results() { return &m->ram_slot->at(0xC000); }
    bool run_to_end() {
        for (int f = 0; f < 600 && results()[0xFF] != 0xA5; ++f) m->scheduler->drive_frame();
        return results()[0xFF] == 0xA5;
    }
};

TEST(DiskDrive, AProgramReadsWritesAndFormatsThroughTheRegisters) {
    DiskMachine d;
    ASSERT_NE(d.m->disk, nullptr);
    std::string error;
    ASSERT_TRUE(d.m->disk->insert_disk(0, d.dir.file("game.dsk"), &error)) << error;
    ASSERT_TRUE(d.run_to_end()) << "the probe did not finish";
    const uint8_t* r = d.results();
    EXPECT_EQ(r[0] & 0x05, 0x04);  // restore: not busy, track 0
    EXPECT_EQ(r[1] & 0x19, 0x00);  // seek: verified, no error
    EXPECT_EQ(r[2], 5);
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(r[i], 0) << "status " << i;
    EXPECT_EQ(r[13], 0);
    EXPECT_EQ(std::vector<uint8_t>(r + 0x100, r + 0x300),
              std::vector<uint8_t>(d.image.begin() + at(5, 0, 3), d.image.begin() + at(5, 0, 3) + 512));
    for (int i = 0; i < 512; ++i) ASSERT_EQ(r[0x300 + i], 0x62) << i;
    EXPECT_EQ(r[7], 6);  // the ID after the format: track 6, side 0, size 512
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[10], 2);

    // Nothing reaches the file before the write-back; ejecting writes it.
    EXPECT_EQ(d.dir.read("game.dsk"), d.image);
    d.m->disk->eject_disk(0);
    std::vector<uint8_t> expected = d.image;
    std::vector<uint8_t> written(512, 0xFF);
    std::copy(d.program.begin(), d.program.begin() + std::min<std::size_t>(512, d.program.size()), written.begin());
    std::copy(written.begin(), written.end(), expected.begin() + at(5, 0, 4));
    for (int n = 1; n <= 9; ++n) std::fill_n(expected.begin() + at(6, 0, n), 512, uint8_t(0x60 + n));
    EXPECT_EQ(d.dir.read("game.dsk"), expected);
}

TEST(DiskDrive, WritesReachTheFileAboutTwoSecondsAfterTheLast) {
    DiskMachine d;
    std::string error;
    ASSERT_TRUE(d.m->disk->insert_disk(0, d.dir.file("game.dsk"), &error)) << error;
    ASSERT_TRUE(d.run_to_end());
    EXPECT_EQ(d.dir.read("game.dsk"), d.image);
    for (int f = 0; f < 130; ++f) d.m->scheduler->drive_frame();
    EXPECT_NE(d.dir.read("game.dsk"), d.image);
    EXPECT_FALSE(d.m->disk->disks[0].dirty());
}

// A write-back that fails (here: a file size limit standing for a full
// disk) keeps the old file whole, says so, and keeps the sectors for the
// next try.
TEST(DiskDrive, AFailedWriteBackKeepsTheFileAndTheSectors) {
    DiskMachine d;
    std::string error;
    ASSERT_TRUE(d.m->disk->insert_disk(0, d.dir.file("game.dsk"), &error)) << error;
    ASSERT_TRUE(d.run_to_end());
    {
        FileSizeLimit full(4096);
        for (int f = 0; f < 130; ++f) d.m->scheduler->drive_frame();
    }
    EXPECT_EQ(std::string(d.host.status_text), "DiskA: cannot write game.dsk: File too large");
    EXPECT_EQ(d.dir.read("game.dsk"), d.image);
    EXPECT_TRUE(d.m->disk->disks[0].dirty());
    d.m->disk->eject_disk(0);  // the next try
    EXPECT_NE(d.dir.read("game.dsk"), d.image);
}

TEST(DiskDrive, AStateKeepsTheWrittenSectorsAndNamesItsDisk) {
    DiskMachine d;
    std::string error;
    ASSERT_TRUE(d.m->disk->insert_disk(0, d.dir.file("game.dsk"), &error)) << error;
    StateWriter before;
    ASSERT_EQ(d.m->save_devices(before), nullptr);
    ASSERT_TRUE(d.run_to_end());
    ASSERT_NE(d.m->disk->disks[0].written_sectors().size(), 0u);

    size_t used = 0;
    std::string reason;
    ASSERT_TRUE(d.m->load_devices(before.data.data(), before.data.size(), true, &reason, &used)) << reason;
    EXPECT_TRUE(d.m->disk->disks[0].written_sectors().empty());
    EXPECT_EQ(d.m->disk->disks[0].sector(6, 0, 1)[0], d.image[at(6, 0, 1)]);
    ASSERT_TRUE(d.run_to_end());  // and the program runs again from there
    EXPECT_EQ(d.m->disk->disks[0].sector(6, 0, 1)[0], 0x61);

    // Another disk in the drive: refused, nothing changed.
    std::vector<uint8_t> other = d.image;
    other[0] ^= 1;
    d.dir.write("other.dsk", other);
    ASSERT_TRUE(d.m->disk->insert_disk(0, d.dir.file("other.dsk"), &error)) << error;
    EXPECT_FALSE(d.m->load_devices(before.data.data(), before.data.size(), true, &reason, &used));
    EXPECT_NE(reason.find("DiskA: the state was saved with another disk (game.dsk)"), std::string::npos) << reason;
    EXPECT_EQ(d.m->disk->disks[0].path(), d.dir.file("other.dsk"));
}

TEST(DiskDrive, WithoutDiskRomThereIsNoUnit) {
    DiskMachine d(false);
    EXPECT_EQ(d.m->disk, nullptr);
    EXPECT_EQ(d.m->memory->slot_devices[14], static_cast<MemoryBus*>(d.m->empty_slot));
    EXPECT_EQ(d.m->device_count(), 25);
}

}  // namespace

namespace {

// The memory mapper takes its size from the settings ("RamKiB" in
// kavtro.ini); a size it cannot have is named and the default used.
TEST(RamSize, FromTheSettingsOrTheDefault) {
    for (int32_t kib : {64, 512, 4096}) {
        HostLink host;
        host.settings.RamKiB = kib;
        MACHINE m(&host);
        EXPECT_EQ(m.ram_slot->size_kib, static_cast<uint32_t>(kib));
        EXPECT_EQ(m.ram_slot->ram.size(), static_cast<size_t>(kib) * 1024);
    }
    vor2_test::ScratchDir dir;  // the ROMs there: no message of theirs follows
    dir.write("BASIC.ROM", vor2_test::pattern(0x8000));
    dir.write("SUB.ROM", vor2_test::pattern(0x4000));
    HostLink host;
    host.program_dir = dir.path;
    host.settings.RamKiB = 100;
    MACHINE m(&host);
    EXPECT_EQ(m.ram_slot->size_kib, 128u);
    EXPECT_NE(std::string(host.status_text).find("RAM: RamKiB=100 is not a power of two from 64 to 4096"),
              std::string::npos)
        << host.status_text;
}

}  // namespace
