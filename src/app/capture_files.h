// Screenshot and sound files.
//
// BMP: "BM" file header (14 bytes), a 40-byte BITMAPINFOHEADER (positive
// height: bottom-up rows, 1 plane, 32 bits, BI_RGB, image size filled in),
// then the pixels bottom row first as blue, green, red, 0.  For the 542 x 454
// host picture the file is 984326 bytes.
// WAV: the 44-byte RIFF/WAVE header of 16-bit PCM stereo at the host sample
// rate, then the interleaved samples exactly as sent to the sound device.
// Capture names follow the local start time: "2014-12-31_09-05-07.bmp".
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ground/data_file.h"
#include "ground/picture.h"

// pixels: top-down rows of 0x00RRGGBB, pitch in pixels.
std::vector<uint8_t> encode_bmp(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);
bool write_bmp(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);

// The 44-byte header for data_bytes of 16-bit stereo samples at sample_rate.
std::vector<uint8_t> wav_header(uint32_t sample_rate, uint32_t data_bytes);

// "%d-%0.2d-%0.2d_%0.2d-%0.2d-%0.2d" + extension (".bmp", ".wav", ".avi").
std::string capture_file_name(const std::tm& local_time, const char* extension);
std::string capture_file_name_now(const char* extension);

// A WAV file being written, beside its name until the first samples, then in
// its place (an existing file is replaced only then).  The header counts the
// samples on the disk after every second of sound, and at finish.  A file
// that received no samples is removed at finish (an older file of that name
// stays).  Writing stops (and write_failed is set) before the 32-bit RIFF
// size would overflow or when the disk refuses.
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() { finish(); }

    bool open(const std::string& path, uint32_t sample_rate);
    // frames stereo frames (2 x 16 bits each).
    void append(const int16_t* samples, uint32_t frames);
    // Completes the file; returns true if a file with samples remains.
    bool finish();

    bool is_open() const { return file.is_open(); }
    uint32_t data_bytes() const { return bytes; }
    bool write_failed() const { return failed; }
    const std::string& path() const { return file_path; }
    // Why the last write failed ("No space left on device"); empty if none.
    const std::string& error() const { return file.error(); }

private:
    void update_header();

    FileReplacement file;
    uint32_t header_bytes = 0;  // data bytes the header on the disk counts
    std::string file_path;
    uint32_t rate = 0;
    uint32_t bytes = 0;
    bool failed = false;
};
