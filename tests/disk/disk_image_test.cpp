// Disk images: what is accepted, how a write reaches the file, and the
// written sectors a save state carries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/frontend_test_util.h"
#include "disk/disk_image.h"
#include "file_limit.h"
#include "ground/sha1.h"

namespace {

TEST(DiskImage, OnlyThe360And720KiBSizesOpen) {
    ScratchDir dir;
    std::string error;
    DiskImage disk;
    write_text(dir.file("odd.dsk"), std::string(1000, 'x'));
    EXPECT_FALSE(disk.open(dir.file("odd.dsk"), &error));
    // The message carries the file's name without its folder.
    EXPECT_EQ(error, "odd.dsk: 1000 bytes is not a 360 or 720 KiB disk image");
    EXPECT_FALSE(disk.open(dir.file("none.dsk"), &error));
    EXPECT_EQ(error, "none.dsk: No such file or directory");
    EXPECT_FALSE(disk.open(dir.path(), &error));  // a folder
    // Three failed opens in a row must leave no disk inserted.
    EXPECT_FALSE(disk.inserted());

    write_text(dir.file("one.dsk"), std::string(DiskImage::side_bytes, '\0'));
    ASSERT_TRUE(disk.open(dir.file("one.dsk"), &error));
    EXPECT_EQ(disk.sides(), 1);
    // Tracks run from 0 to 79 and sectors from 1 to 9. Out-of-range positions, and side 1 of a
    // one-sided image, give nullptr instead of a neighbouring sector.
    EXPECT_EQ(disk.sector(0, 1, 1), nullptr);
    EXPECT_EQ(disk.sector(0, 0, 0), nullptr);
    EXPECT_EQ(disk.sector(80, 0, 1), nullptr);
    EXPECT_NE(disk.sector(79, 0, 9), nullptr);
}

TEST(DiskImage, ABlankDiskIsAStandardDoubleSidedFormat) {
    const std::vector<uint8_t> d = DiskImage::blank_720k();
    ASSERT_EQ(d.size(), 2 * DiskImage::side_bytes);
    EXPECT_EQ(le16(d, 11), 512u);   // bytes a sector
    // 80 tracks * 2 sides * 9 sectors = 1440.
    EXPECT_EQ(le16(d, 19), 1440u);  // sectors
    EXPECT_EQ(d[21], 0xF9);         // media
    EXPECT_EQ(le16(d, 24), 9u);     // sectors a track
    EXPECT_EQ(le16(d, 26), 2u);     // sides
    // Sector 0 is the boot sector and each FAT takes three: FAT 1 starts at sector 1, FAT 2 at 4,
    // the root directory at 7 and the data at 14. Both FATs begin with the media byte.
    EXPECT_EQ(d[512], 0xF9);        // FAT 1
    EXPECT_EQ(d[4 * 512], 0xF9);    // FAT 2
    EXPECT_EQ(d[7 * 512], 0);       // an empty root directory
    EXPECT_EQ(d[14 * 512], 0xE5);   // the data area
}

TEST(DiskImage, WritesReachTheFileOnlyWhenFlushedAndAFailedFlushKeepsBoth) {
    ScratchDir dir;
    const std::string path = dir.file("w.dsk");
    write_text(path, std::string(DiskImage::side_bytes, '\x11'));
    DiskImage disk;
    std::string error;
    ASSERT_TRUE(disk.open(path, &error));
    const std::string sha = disk.sha1();
    std::vector<uint8_t> sector(512, 0x22);
    ASSERT_TRUE(disk.write_sector(3, 0, 5, sector.data()));
    EXPECT_TRUE(disk.dirty());
    // Track 3, sector 5 of a one-sided disk is sector index 3 * 9 + 4 = 31, or byte 15872. The
    // file must still hold the old value there.
    EXPECT_EQ(read_bytes(path)[(3 * 9 + 4) * 512], 0x11);
    {
        // The limit is far below the 360 KiB image, so the flush cannot complete. The inner scope
        // lifts it again before the second flush.
        FileSizeLimit full(4096);  // the disk fills up
        EXPECT_FALSE(disk.flush(&error));
    }
    EXPECT_FALSE(error.empty());
    // Staying dirty is what lets the retry below write the sector; the old file must also be
    // whole, not cut short.
    EXPECT_TRUE(disk.dirty());
    EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(DiskImage::side_bytes, 0x11));
    ASSERT_TRUE(disk.flush(&error)) << error;
    EXPECT_FALSE(disk.dirty());
    EXPECT_EQ(read_bytes(path)[(3 * 9 + 4) * 512], 0x22);
    EXPECT_EQ(disk.sha1(), sha);  // still named by its bytes at insertion

    chmod(path.c_str(), 0444);
    DiskImage locked;
    ASSERT_TRUE(locked.open(path, &error));
    EXPECT_TRUE(locked.write_protected());
    EXPECT_FALSE(locked.write_sector(0, 0, 1, sector.data()));
}

TEST(DiskImage, WrittenSectorsComeBackAsTheyWere) {
    ScratchDir dir;
    write_text(dir.file("s.dsk"), std::string(2 * DiskImage::side_bytes, '\0'));
    DiskImage disk;
    std::string error;
    ASSERT_TRUE(disk.open(dir.file("s.dsk"), &error));
    std::vector<uint8_t> a(512, 1), b(512, 2);
    disk.write_sector(0, 1, 1, a.data());
    disk.write_sector(10, 0, 3, b.data());
    const std::vector<uint32_t> indices = disk.written_sectors();
    // An index is (track * sides + side) * 9 + sector - 1: side 1, sector 1 of track 0 gives 9,
    // and track 10, side 0, sector 3 gives 20 * 9 + 2 = 182.
    ASSERT_EQ(indices, (std::vector<uint32_t>{9, 10 * 18 + 2}));
    std::vector<uint8_t> saved;
    // Packs 512 bytes per index in the order of the indices, the layout restore_written is given
    // below.
    for (uint32_t i : indices) saved.insert(saved.end(), disk.sector_at(i), disk.sector_at(i) + 512);
    ASSERT_TRUE(disk.flush(&error));

    disk.write_sector(0, 1, 1, b.data());  // later writes
    disk.write_sector(79, 1, 9, b.data());
    disk.restore_written(indices, saved);
    EXPECT_EQ(disk.written_sectors(), indices);
    EXPECT_EQ(disk.sector(0, 1, 1)[0], 1);
    // Sector 9 was written after the save and is not in the list, so it has to go back to its
    // contents at insertion, here zero.
    EXPECT_EQ(disk.sector(79, 1, 9)[0], 0);
    EXPECT_TRUE(disk.dirty());
}

}  // namespace
