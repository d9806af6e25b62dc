// DiskImage: a double-density 3.5" floppy as a raw sector image (".dsk").
//
// 80 tracks of 9 sectors of 512 bytes on one side (368640 bytes) or two
// (737280 bytes), sectors numbered 1-9, stored track by track and, on a
// two-sided disk, side by side within a track.  Any other size is refused.
//
// The disk is kept in memory.  What the machine writes goes into that copy
// and is written back to the file only by flush(), through a temporary file
// renamed over the image, so a full disk or a kill leaves the old file whole
// and the written sectors stay in memory for the next try.  The bytes as
// they were at insertion are kept beside it: a save state records which
// sectors were written since then and their contents, and names the image by
// its path and the SHA-1 of those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DiskImage {
public:
    static constexpr int tracks = 80;
    static constexpr int sectors = 9;
    static constexpr int sector_size = 512;
    static constexpr std::size_t side_bytes = std::size_t{tracks} * sectors * sector_size;

    // Opens a ".dsk" file; false with a message for the caption in *error
    // ("game.dsk: 1000 bytes is not a 360 or 720 KiB disk image").  A file
    // that cannot be written is a write-protected disk.
    bool open(const std::string& path, std::string* error);
    // A disk from bytes in memory, named path (which flush writes); false
    // when the size is not a disk's.
    bool assign(std::vector<uint8_t> bytes, const std::string& path, bool read_only);
    // An empty drive again (the caller flushes first).
    void close();
    // A formatted empty 720 KiB disk: boot sector and FAT of a standard
    // double-sided double-density disk, everything else 0xE5 / 0.
    static std::vector<uint8_t> blank_720k();

    bool inserted() const { return !data_.empty(); }
    int sides() const { return data_.size() == 2 * side_bytes ? 2 : 1; }
    bool write_protected() const { return read_only_; }
    const std::string& path() const { return path_; }
    const std::string& sha1() const { return sha1_; }

    // The sector's 512 bytes, or null when the disk has no such sector
    // (track 0-79, side 0-1, sector 1-9).
    const uint8_t* sector(int track, int side, int number) const;
    // Stores a sector; false when there is no such sector or the disk is
    // write-protected.
    bool write_sector(int track, int side, int number, const uint8_t* bytes);

    // Written to since the last successful flush.
    bool dirty() const { return dirty_; }
    // Counts the sector writes, so a caller sees when the last one came.
    uint64_t writes() const { return writes_; }
    // Writes the disk back to its file; false with the reason in *error
    // ("No space left on device"); the disk then stays dirty.
    bool flush(std::string* error);

    // The sectors written since insertion, for a save state: (index, bytes)
    // pairs in index order.
    std::vector<uint32_t> written_sectors() const;
    const uint8_t* sector_at(uint32_t index) const { return data_.data() + std::size_t{index} * sector_size; }
    std::size_t sector_count() const { return data_.size() / sector_size; }
    // Back to the bytes at insertion with the given sectors written (a state
    // loaded or a rewind); bytes holds count * 512 bytes in index order.
    void restore_written(const std::vector<uint32_t>& indices, const std::vector<uint8_t>& bytes);

private:
    std::ptrdiff_t offset(int track, int side, int number) const;

    std::string path_;
    std::string sha1_;
    std::vector<uint8_t> data_;     // the disk as the machine sees it
    std::vector<uint8_t> base_;     // as it was inserted
    std::vector<uint8_t> written_;  // per sector: written since insertion
    bool read_only_ = false;
    bool dirty_ = false;
    uint64_t writes_ = 0;
};
