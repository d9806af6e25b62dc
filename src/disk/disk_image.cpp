#include "disk/disk_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ground/data_file.h"
#include "ground/sha1.h"

bool DiskImage::open(const std::string& path, std::string* error) {
    uint64_t length = 0;
    const std::string name = file_name_of(path);
    if (!data_file_length(path, &length)) {
        if (error) *error = name + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    if (length != side_bytes && length != 2 * side_bytes) {
        if (error) *error = name + ": " + std::to_string(length) + " bytes is not a 360 or 720 KiB disk image";
        return false;
    }
    std::vector<uint8_t> bytes(length);
    const DataFile f = read_data_file(path, bytes.data(), bytes.size());
    if (!f.opened || f.got != length) {
        if (error) *error = name + ": cannot read the image";
        return false;
    }
    // No write permission bit counts even where the user could write anyway.
    struct stat st {};
    const bool read_only = access(path.c_str(), W_OK) != 0 || (stat(path.c_str(), &st) == 0 && !(st.st_mode & 0222));
    return assign(std::move(bytes), path, read_only);
}

bool DiskImage::assign(std::vector<uint8_t> bytes, const std::string& path, bool read_only) {
    if (bytes.size() != side_bytes && bytes.size() != 2 * side_bytes) return false;
    path_ = path;
    data_ = std::move(bytes);
    base_ = data_;
    written_.assign(sector_count(), 0);
    sha1_ = sha1_hex(base_.data(), base_.size());
    read_only_ = read_only;
    dirty_ = false;
    return true;
}

void DiskImage::close() {
    path_.clear();
    sha1_.clear();
    data_.clear();
    base_.clear();
    written_.clear();
    read_only_ = dirty_ = false;
}

std::vector<uint8_t> DiskImage::blank_720k() {
    std::vector<uint8_t> disk(2 * side_bytes, 0xE5);
    uint8_t* boot = disk.data();
    std::fill(boot, boot + sector_size, 0);
    // A jump over the parameters, a name, then the BIOS parameter block of
    // a double-sided 80-track 9-sector disk (media byte 0xF9).
    const uint8_t header[] = {0xEB, 0xFE, 0x90, 'K', 'A',  'V',  'T',
                              'R',  'O',  ' ',  ' ', 0x00, 0x02,  // 512 bytes a sector
                              0x02,                               // 2 sectors a cluster
                              0x01, 0x00,                         // 1 reserved sector
                              0x02,                               // 2 FATs
                              0x70, 0x00,                         // 112 root entries
                              0xA0, 0x05,                         // 1440 sectors
                              0xF9,                               // media
                              0x03, 0x00,                         // 3 sectors a FAT
                              0x09, 0x00,                         // 9 sectors a track
                              0x02, 0x00,                         // 2 sides
                              0x00, 0x00};                        // no hidden sectors
    std::memcpy(boot, header, sizeof header);
    boot[0x1E] = 0xC9;  // the boot code: RET
    // Two FATs of 3 sectors (media byte, then two reserved entries), and
    // a root directory of 7 sectors, all free.
    for (int fat = 0; fat < 2; ++fat) {
        uint8_t* f = disk.data() + (1 + 3 * fat) * sector_size;
        std::fill(f, f + 3 * sector_size, 0);
        f[0] = 0xF9, f[1] = 0xFF, f[2] = 0xFF;
    }
    uint8_t* root = disk.data() + 7 * sector_size;
    std::fill(root, root + 7 * sector_size, 0);
    return disk;
}

std::ptrdiff_t DiskImage::offset(int track, int side, int number) const {
    if (!inserted() || track < 0 || track >= tracks || side < 0 || side >= sides() || number < 1 || number > sectors)
        return -1;
    return ((static_cast<std::ptrdiff_t>(track) * sides() + side) * sectors + (number - 1)) * sector_size;
}

const uint8_t* DiskImage::sector(int track, int side, int number) const {
    const std::ptrdiff_t at = offset(track, side, number);
    return at < 0 ? nullptr : data_.data() + at;
}

bool DiskImage::write_sector(int track, int side, int number, const uint8_t* bytes) {
    const std::ptrdiff_t at = offset(track, side, number);
    if (at < 0 || read_only_) return false;
    std::memcpy(data_.data() + at, bytes, sector_size);
    written_[static_cast<std::size_t>(at / sector_size)] = 1;
    dirty_ = true;
    ++writes_;
    return true;
}

bool DiskImage::flush(std::string* error) {
    if (!dirty_) return true;
    std::string why;
    if (!replace_file(path_, data_.data(), data_.size(), &why)) {
        if (error) *error = why;
        return false;
    }
    dirty_ = false;
    return true;
}

std::vector<uint32_t> DiskImage::written_sectors() const {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < written_.size(); ++i)
        if (written_[i]) out.push_back(static_cast<uint32_t>(i));
    return out;
}

void DiskImage::restore_written(const std::vector<uint32_t>& indices, const std::vector<uint8_t>& bytes) {
    // Only sectors that differ make the disk dirty, so a rewind over a disk
    // nothing wrote to does not rewrite its file.
    std::vector<uint8_t> next = base_;
    std::vector<uint8_t> flags(sector_count(), 0);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        std::memcpy(next.data() + std::size_t{indices[i]} * sector_size, bytes.data() + i * sector_size, sector_size);
        flags[indices[i]] = 1;
    }
    if (next != data_) dirty_ = true, ++writes_;
    data_ = std::move(next);
    written_ = std::move(flags);
}
