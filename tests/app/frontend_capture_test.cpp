/*
 * Checks the picture and sound writers by producing real files and comparing their bytes or
 * decoded pixels with values worked out by hand. The picture tests pass a pitch wider than the
 * picture or a tiny square one, so that padding which leaks into the output shows up as a wrong
 * pixel. The sound tests run a writer through open, append and finish, or destroy it early to see
 * what stays on disk. Each test that touches the disk works in its own ScratchDir, so failed
 * writes can be judged by what is left there.
 */
#include "app/capture_files.h"

#include <png.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/png_file.h"
#include "file_limit.h"
#include "frontend_test_util.h"

namespace {

TEST(BmpFile, HeaderAndBottomUpBgrPixels) {
    // A picture with a distinct top-left and bottom-left pixel, and a pitch
    // wider than the picture.
    const int32_t w = picture_width, h = picture_height, pitch = w + 6;
    // The filler 0x00102030 has three different colour bytes, so swapped channels are noticed.
    // With a pitch of w + 6, a writer that stepped by w instead would drift six pixels further off
    // on each row.
    std::vector<uint32_t> pixels(static_cast<size_t>(pitch) * h, 0x00102030);
    pixels[0] = 0x00F80000;                                           // top-left red
    pixels[static_cast<size_t>(h - 1) * pitch] = 0x000000F8;          // bottom-left blue
    pixels[static_cast<size_t>(h - 1) * pitch + w - 1] = 0x0000F800;  // bottom-right green
    std::vector<uint8_t> b = encode_bmp(pixels.data(), w, h, pitch);

    // 542 * 454 pixels of 4 bytes are 984272 bytes, and the 54 header bytes bring the file to
    // 984326. No row padding comes in, since 4-byte pixels always end on the 4-byte boundary BMP
    // rows need.
    ASSERT_EQ(b.size(), 984326u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), 984326u);
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 542u);
    EXPECT_EQ(le32(b, 22), 454u);
    EXPECT_EQ(le16(b, 26), 1u);
    EXPECT_EQ(le16(b, 28), 32u);
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 34), 984272u);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(b, at), 0u) << at;
    // First stored row is the bottom one: blue, green, red, 0.
    EXPECT_EQ(le32(b, 54), 0x000000F8u);
    EXPECT_EQ(le32(b, 54 + (w - 1) * 4), 0x0000F800u);
    EXPECT_EQ(le32(b, 54 + 4), 0x00102030u);
    EXPECT_EQ(b[54 + 4], 0x30);  // blue byte first
    // Rows are stored bottom up, so the picture's top row is the last one in the file, h - 1 rows
    // of w pixels after the header.
    const size_t top_row = 54 + static_cast<size_t>(h - 1) * w * 4;
    EXPECT_EQ(le32(b, top_row), 0x00F80000u);
}

TEST(BmpFile, WriteReportsFailure) {
    ScratchDir dir;
    std::vector<uint32_t> pixels(4, 0x00ABCDEF);
    ASSERT_TRUE(write_bmp(dir.file("a.bmp"), pixels.data(), 2, 2, 2));
    EXPECT_EQ(read_bytes(dir.file("a.bmp")).size(), 54u + 16u);
    EXPECT_FALSE(write_bmp(dir.file("missing/a.bmp"), pixels.data(), 2, 2, 2));
}

// The PNG read back with libpng holds the picture's pixels, row by row.
TEST(PngFile, ReadsBackAsThePicture) {
    ScratchDir dir;
    const int32_t w = 5, h = 3, pitch = 7;
    std::vector<uint32_t> pixels(static_cast<size_t>(pitch) * h, 0x00102030);
    pixels[0] = 0x00F80000;
    pixels[static_cast<size_t>(h - 1) * pitch + w - 1] = 0x0000F8AB;
    pixels[w] = 0x00FFFFFF;  // beyond the width: not part of the picture
    const std::string file = dir.file("a.PNG");
    ASSERT_TRUE(is_png_name(file));
    ASSERT_TRUE(write_png(file, pixels.data(), w, h, pitch));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.height, 3u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const uint32_t want = pixels[static_cast<size_t>(y) * pitch + x];
            // The decoded buffer is tightly packed with 3 bytes per pixel, while the source steps
            // by pitch. Pixel (4,2) is source index 2 * 7 + 4 = 18 but starts at byte (2 * 5 + 4)
            // * 3 = 42 here.
            const uint8_t* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            EXPECT_EQ((uint32_t{got[0]} << 16) | (uint32_t{got[1]} << 8) | got[2], want) << x << "," << y;
        }
    EXPECT_FALSE(write_png(dir.file("missing/a.png"), pixels.data(), w, h, pitch));

    // A full disk leaves the older picture whole and no temporary file; a
    // FIFO is refused instead of waiting for a reader.
    const std::vector<uint8_t> old = read_bytes(file);
    {
        // The block keeps the limit to this one write; the checks after it run once the object is
        // gone.
        FileSizeLimit full(16);
        EXPECT_FALSE(write_png(file, pixels.data(), w, h, pitch));
    }
    EXPECT_EQ(read_bytes(file), old);
    // Exactly one entry, the first PNG, proves that neither failed write left a partial file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    ASSERT_EQ(mkfifo(dir.file("f.png").c_str(), 0644), 0);
    EXPECT_FALSE(write_png(dir.file("f.png"), pixels.data(), w, h, pitch));
    EXPECT_FALSE(is_png_name("a.bmp"));
    EXPECT_FALSE(is_png_name("png"));
}

TEST(WavFile, HeaderAndSamplesAsSent) {
    ScratchDir dir;
    WavWriter wav;
    ASSERT_TRUE(wav.open(dir.file("s.wav"), 48000));
    const int16_t samples[6] = {1, -1, 32767, -32768, 0x1234, 0};
    // The count is in stereo frames, not single values: 2 takes the first four values, and the
    // next call takes the last two. Three frames of 4 bytes give the 12 data bytes checked below.
    wav.append(samples, 2);
    wav.append(samples + 4, 1);
    EXPECT_TRUE(wav.finish());
    std::vector<uint8_t> b = read_bytes(dir.file("s.wav"));
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 12u + 36u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 192000u);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    EXPECT_EQ(le16(b, 44), 1u);
    // The second value, -1, is stored as its two's complement bits. Offset 52 below is the fifth
    // value, 44 + 4 * 2, the first of the second append, so the two calls must join without a gap.
    EXPECT_EQ(le16(b, 46), 0xFFFFu);
    EXPECT_EQ(le16(b, 52), 0x1234u);
}

TEST(WavFile, ARecordingWithoutSamplesLeavesNoFile) {
    ScratchDir dir;
    {
        // Leaving the block destroys the writer with neither append nor finish called, so the
        // destructor alone decides what remains on disk.
        WavWriter wav;
        ASSERT_TRUE(wav.open(dir.file("empty.wav"), 44100));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.wav")));
    // An older file of the name is replaced only by samples.
    write_text(dir.file("old.wav"), "\x01\x02\x03");
    {
        WavWriter wav;
        ASSERT_TRUE(wav.open(dir.file("old.wav"), 44100));
    }
    EXPECT_EQ(read_bytes(dir.file("old.wav")), (std::vector<uint8_t>{1, 2, 3}));
    WavWriter wav;
    EXPECT_FALSE(wav.open(dir.file("no/such/dir.wav"), 44100));
}

TEST(CaptureName, LocalTimePattern) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 11 must come out as 12. The one-digit
    // hour, minute and second check the zero padding.
    t.tm_year = 2014 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(capture_file_name(t, ".avi"), "2014-12-31_09-05-07.avi");
}

}  // namespace
