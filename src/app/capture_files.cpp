/*
 * Builds BMP and WAV images as little-endian byte vectors and streams sound into a WAV file whose
 * length is not known until the end. A recording runs through open, any number of append calls and
 * finish, all on one FileReplacement. Samples go to the disk at once, while the header is
 * rewritten in place from the byte count as the sound grows. The first failure latches a flag,
 * after which append ignores its input.
 */
#include "app/capture_files.h"

#include <bit>
#include <cstring>
#include <filesystem>

#include "ground/data_file.h"

// The headers are built byte by byte, but append writes the samples just as they lie in memory,
// which is the WAV order only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "capture files are written in host byte order");

namespace {

// Low byte first: 0x1234 is stored as 34 12. Bits above 16 are dropped.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// The tag must have four characters; its terminating zero is not written.
void put_tag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

}  // namespace

std::vector<uint8_t> encode_bmp(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    // Four bytes a pixel keep each row a multiple of four, so BMP row padding never arises: 542 x
    // 454 x 4 = 984272.
    const uint32_t image_size = static_cast<uint32_t>(width) * height * 4;
    std::vector<uint8_t> v;
    v.reserve(54 + image_size);
    v.push_back('B');
    v.push_back('M');
    put32(v, image_size + 54);
    put32(v, 0);
    put32(v, 54);
    put32(v, 40);  // BITMAPINFOHEADER
    put32(v, width);
    put32(v, height);  // positive: bottom-up
    put16(v, 1);
    put16(v, 32);
    put32(v, 0);  // BI_RGB
    put32(v, image_size);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    put32(v, 0);
    // The source is top-down, so its last row goes first. The pitch may exceed the width; pixels
    // beyond the width are skipped.
    for (int32_t y = height - 1; y >= 0; y--) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < width; x++) {
            uint32_t p = row[x];
            v.push_back(p & 0xFF);
            v.push_back((p >> 8) & 0xFF);
            v.push_back((p >> 16) & 0xFF);
            v.push_back(0);
        }
    }
    return v;
}

bool write_bmp(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    std::vector<uint8_t> bytes = encode_bmp(pixels, width, height, pitch);
    return replace_file(path, bytes.data(), bytes.size());
}

std::vector<uint8_t> wav_header(uint32_t sample_rate, uint32_t data_bytes) {
    std::vector<uint8_t> v;
    v.reserve(44);
    put_tag(v, "RIFF");
    // A RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the data.
    put32(v, data_bytes + 36);
    put_tag(v, "WAVE");
    put_tag(v, "fmt ");
    put32(v, 16);
    put16(v, 1);  // PCM
    put16(v, 2);
    put32(v, sample_rate);
    // Bytes per second: two channels of two bytes make 4 a frame, so 48000 Hz gives 192000.
    put32(v, sample_rate * 4);
    put16(v, 4);
    put16(v, 16);
    put_tag(v, "data");
    put32(v, data_bytes);
    return v;
}

std::string capture_file_name(const std::tm& t, const char* extension) {
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 114 and 11 print as 2014-12.
    std::snprintf(name, sizeof name, "%d-%02d-%02d_%02d-%02d-%02d%s", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, extension);
    return name;
}

std::string capture_file_name_now(const char* extension) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return capture_file_name(local, extension);
}

bool WavWriter::open(const std::string& path, uint32_t sample_rate) {
    // An earlier recording is completed first, because finish still needs its path and byte
    // counts, which are overwritten below.
    finish();
    if (!file.create(path)) return false;
    file_path = path;
    rate = sample_rate;
    bytes = 0;
    header_bytes = 0;
    failed = false;
    // A header for no data: the file shows up as empty sound until the first samples.
    const std::vector<uint8_t> header = wav_header(rate, 0);
    if (!file.write(header.data(), header.size())) failed = true;
    return true;
}

void WavWriter::append(const int16_t* samples, uint32_t frames) {
    if (!file.is_open() || failed || frames == 0) return;
    // RIFF sizes are 32 bits and count the 36 header bytes after the size.
    const uint64_t room = (uint64_t{0xFFFFFFFF} - 36 - bytes) / 4;
    bool full = false;
    // With 4294967200 bytes written, (4294967295 - 36 - 4294967200) / 4 leaves room for 14 frames;
    // the rest of the block is dropped.
    if (frames > room) {
        frames = static_cast<uint32_t>(room);
        full = true;
    }
    if (!file.write(samples, size_t{frames} * 4)) {
        failed = true;
        return;
    }
    bytes += frames * 4;
    // Once a second of sound the header counts what is on the disk, so a
    // killed program leaves a file that plays up to there.
    if (bytes - header_bytes >= rate * 4 || header_bytes == 0 || full) update_header();
    // Set only after the header has counted the shortened last block; from here on append does
    // nothing.
    if (full) failed = true;
}

void WavWriter::update_header() {
    const std::vector<uint8_t> header = wav_header(rate, bytes);
    if (!file.write_at(0, header.data(), header.size()) || !file.publish()) {
        failed = true;
        return;
    }
    // Moved only when both steps succeeded, so it never claims more than the header on the disk.
    header_bytes = bytes;
}

bool WavWriter::finish() {
    if (!file.is_open()) return false;
    bool kept = false;
    if (bytes == 0 || !file.published()) {
        file.abandon();
        // The name claimed for a time-named file is an empty placeholder.
        std::error_code ec;
        // Only an empty file is removed, so an older recording with content stays. If the size
        // cannot be read, file_size returns its largest value, not 0, and the file stays too.
        if (std::filesystem::is_regular_file(file_path, ec) && std::filesystem::file_size(file_path, ec) == 0)
            std::filesystem::remove(file_path, ec);
    } else {
        // Counts the last part of a second, which append had not yet put into the header.
        if (header_bytes != bytes) update_header();
        if (!file.commit()) failed = true;
        kept = true;
    }
    file.abandon();
    return kept;
}
