// End-to-end runs of the kavtro program in headless mode, on Z80 programs of
// our own installed as the main ROM of a scratch data directory.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "file_limit.h"
#include "frontend_test_util.h"

namespace {

const std::string kavtro = KAVTRO_BINARY_DIR "/src/host/kavtro";

// What one run of the program left behind: its exit status, and the text it wrote to stderr.
struct Outcome {
    int rc;
    std::string err;
};

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::copy_file(KAVTRO_Z80_DIR "/fe_probe.bin", dir.file("BASIC.ROM")); }

    // "game.rom": the 128 KiB bank8-wave cartridge of bankcart_wave.asm, its
    // bank 5 starting with 0x0F, run by the built-in boot ROM.  Empty when
    // the program is missing.
    std::vector<uint8_t> wave_game() {
        std::filesystem::remove(dir.file("BASIC.ROM"));
        std::vector<uint8_t> image = read_bytes(KAVTRO_Z80_DIR "/bankcart_wave.bin");
        if (image.empty()) return image;
        image.resize(0x20000, 0);
        image[5 * 0x2000] = 0x0F;
        write_text(dir.file("game.rom"), std::string(image.begin(), image.end()));
        return image;
    }

    // Runs the program through the shell and waits for it to end. Passing false for in_scratch_dir
    // leaves out --data-dir, so that a test can give its own.
    Outcome run(const std::vector<std::string>& args, bool in_scratch_dir = true) {
        std::string cmd = quote(kavtro) + " --headless";
        if (in_scratch_dir) cmd += " --data-dir " + quote(dir.path());
        for (const std::string& a : args) cmd += " " + quote(a);
        // stderr.txt is truncated by each run, so the returned text belongs to that run alone;
        // stdout is dropped.
        cmd += " 2>" + quote(dir.file("stderr.txt")) + " >/dev/null";
        int status = std::system(cmd.c_str());
        Outcome r;
        // -1 marks a shell that did not exit normally; it equals none of the statuses the tests
        // expect.
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = read_text(dir.file("stderr.txt"));
        return r;
    }

    // Host pixel (x, y) of a BMP file, y counted from the top.
    static uint32_t pixel(const std::vector<uint8_t>& bmp, int x, int y) {
        // The pixels follow 54 header bytes, four bytes each, 542 to a row, with the bottom row
        // first. The top left pixel (0, 0) is therefore at 54 + 453 * 542 * 4 = 982158.
        return le32(bmp, 54 + (static_cast<size_t>(453 - y) * 542 + x) * 4);
    }

    ScratchDir dir;
};

TEST_F(HeadlessRun, ScreenshotHoldsTheKnownPicture) {
    Outcome r = run({"--frames", "60", "--screenshot", dir.file("shot.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> b = read_bytes(dir.file("shot.bmp"));
    // 54 + 542 * 454 * 4 = 984326. The assertion ends the test on a shorter file, before pixel()
    // computes offsets into it.
    ASSERT_EQ(b.size(), 984326u);
    EXPECT_EQ(le32(b, 2), 984326u);
    // The height field at offset 22 is positive, which in a BMP means rows stored from the bottom
    // up, as pixel() assumes.
    EXPECT_EQ(le32(b, 22), 454u);
    EXPECT_EQ(pixel(b, 0, 0), 0u) << "black border";

    // The first display line (green, 0xE0 -> 0x00F800 after 5-bit scaling of
    // 7/7) covers exactly two host rows; blue lines follow.
    const uint32_t green = 0x0000F800, blue = 0x000000F8;
    // The scan finds the picture's top left corner instead of fixing it in the test; the checks
    // after it are relative to (x_green, first_green).
    int first_green = -1, green_rows = 0, x_green = -1;
    for (int y = 0; y < 454; y++) {
        for (int x = 0; x < 542; x++) {
            if (pixel(b, x, y) == green) {
                if (first_green < 0) first_green = y, x_green = x;
                // The break below leaves the row at its first green pixel, so a row counts only
                // when its green starts in the same column as the first one.
                if (x == x_green) green_rows++;
                break;
            }
        }
    }
    ASSERT_GE(first_green, 0) << "no green line in the picture";
    EXPECT_EQ(green_rows, 2);
    // 256 pixels of two host pixels each span offsets 0 to 511; offset 512 and the pixel left of
    // the start must be border again.
    EXPECT_EQ(pixel(b, x_green + 511, first_green), green) << "256 pixels doubled";
    EXPECT_EQ(pixel(b, x_green + 512, first_green), 0u);
    EXPECT_EQ(pixel(b, x_green - 1, first_green), 0u);
    EXPECT_EQ(pixel(b, x_green, first_green + 2), blue);
    EXPECT_EQ(pixel(b, x_green + 511, first_green + 2 * 211 + 1), blue) << "212 lines";
    EXPECT_EQ(pixel(b, x_green, first_green + 2 * 212), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("kavtro.ini"))) << "headless never writes the settings";
}

// A name ending in .png gives a PNG of the same picture as the BMP.
TEST_F(HeadlessRun, PngScreenshotHoldsTheBmpPicture) {
    // The two pictures come from separate runs, so the comparison also needs 60 frames to give the
    // same picture each time.
    ASSERT_EQ(run({"--frames", "60", "--screenshot", dir.file("shot.bmp")}).rc, 0);
    Outcome r = run({"--frames", "60", "--screenshot", dir.file("shot.png")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> bmp = read_bytes(dir.file("shot.bmp"));
    ASSERT_EQ(bmp.size(), 984326u);
    png_image image{};
    // libpng refuses the image structure unless its version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("shot.png").c_str())) << image.message;
    ASSERT_EQ(image.width, 542u);
    ASSERT_EQ(image.height, 454u);
    // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE and the final read
    // both depend on it. RGB means three bytes a pixel with no padding between rows.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    int differ = 0;
    for (int y = 0; y < 454; y++)
        for (int x = 0; x < 542; x++) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * 542 + x) * 3];
            // The three bytes are packed as 0x00RRGGBB, the form le32 gives for a BMP pixel stored
            // as blue, green, red, zero. A nonzero fourth byte in the BMP would count as a
            // difference too.
            differ += ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) != pixel(bmp, x, y);
        }
    EXPECT_EQ(differ, 0);
    // Uncompressed, the picture would take 542 * 454 * 3 = 738204 bytes.
    EXPECT_LT(read_bytes(dir.file("shot.png")).size(), 100000u) << "compressed";
}

TEST_F(HeadlessRun, WavHoldsTheTone) {
    Outcome r = run({"--frames", "60", "--wav", dir.file("tone.wav")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> b = read_bytes(dir.file("tone.wav"));
    // 44 bytes is the plain WAV header; the fields read below lie in it: channels at 22, sample
    // rate at 24, data size at 40.
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le16(b, 22), 2u);
    const uint32_t data = le32(b, 40);
    // Equality also rules out further chunks after the samples and a size field left unfinished.
    EXPECT_EQ(b.size(), 44u + data);
    // Every sample of 60 frames: 60 x 262 lines x 3127/1024 samples a line.
    EXPECT_EQ(data / 4, 60u * 262 * 3127 / 1024);

    // Rising zero crossings of the left channel over the last half second.
    const size_t frames = data / 4, from = frames - 24000;
    int crossings = 0;
    int16_t prev = static_cast<int16_t>(le16(b, 44 + from * 4));
    int16_t peak = 0;
    for (size_t i = from + 1; i < frames; i++) {
        int16_t s = static_cast<int16_t>(le16(b, 44 + i * 4));
        // Only the step from negative to non-negative counts, so one period of the tone adds one
        // crossing.
        if (prev < 0 && s >= 0) crossings++;
        if (s > peak) peak = s;
        prev = s;
    }
    EXPECT_GT(peak, 1000) << "a tone, not silence";
    // Half a second was measured, so doubling gives hertz. The tolerance admits 218 to 223
    // crossings.
    EXPECT_NEAR(crossings * 2.0, 440.4, 6.0);
}

TEST_F(HeadlessRun, TypedTextReachesTheKeyboardMatrix) {
    // The probe fills its picture for about 25 frames before it looks at keys.
    Outcome r = run({"--frames", "60", "--type-delay", "30", "--type", "a", "--screenshot", dir.file("shot.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> b = read_bytes(dir.file("shot.bmp"));
    ASSERT_EQ(b.size(), 984326u);
    EXPECT_EQ(pixel(b, 0, 0), 0x00F8F8F8u) << "the probe saw the A key and turned the border white";
    // A key that is not A leaves the border black.
    r = run({"--frames", "60", "--type-delay", "30", "--type", "b", "--screenshot", dir.file("shot.bmp")});
    // Both runs write shot.bmp. Without this check a failed second run could leave the first run's
    // white picture to be examined.
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(pixel(read_bytes(dir.file("shot.bmp")), 0, 0), 0u);
}

TEST_F(HeadlessRun, ExitCodesAndMessages) {
    Outcome r = run({"--frames", "2", "--cart1", dir.file("nothing.rom")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("Cart1: Cannot open " + dir.file("nothing.rom")), std::string::npos) << r.err;
    r = run({"--frames", "2", dir.file("missing.cas")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("CMT: Cannot open"), std::string::npos) << r.err;
    r = run({"--frames", "2", "--screenshot", dir.file("no/such/dir/s.bmp")});
    EXPECT_EQ(r.rc, 1);
    for (const char* frames : {"x", "18446744073709551616", "9223372036854775808", "-1"}) {
        r = run({"--frames", frames});
        EXPECT_EQ(r.rc, 2) << frames;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    r = run({"--cpu-speed", "9"});
    EXPECT_EQ(r.rc, 2);
    r = run({"--data-dir", dir.file("absent"), "--frames", "1"}, false);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("absent"), std::string::npos) << r.err;

    // A cartridge that loads reports its path, one line per message.
    write_text(dir.file("game.rom"), std::string(8192, '\0'));
    r = run({"--frames", "2", dir.file("game.rom")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("Cart1: " + dir.file("game.rom") + " (flat, detected)\n"), std::string::npos) << r.err;
}

// A 128 KiB cartridge started by the built-in boot ROM: its code in block 0
// switches bank 5 in for the border colour (white) and plays the wave chip.
TEST_F(HeadlessRun, BankedCartridgeWithTheWaveChipRunsFromTheCommandLine) {
    std::vector<uint8_t> image = wave_game();
    ASSERT_FALSE(image.empty());

    Outcome r = run({"--frames", "120", "--cart1", dir.file("game.rom"), "--screenshot", dir.file("shot.bmp"), "--wav",
                     dir.file("out.wav")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("Cart1: " + dir.file("game.rom") + " (bank8-wave, detected)\n"), std::string::npos) << r.err;
    EXPECT_EQ(pixel(read_bytes(dir.file("shot.bmp")), 0, 0), 0x00F8F8F8u);
    // The last second of sound: 881 crossings of its mean.
    const std::vector<uint8_t> wav = read_bytes(dir.file("out.wav"));
    ASSERT_GT(wav.size(), 44u);
    const uint32_t rate = le32(wav, 24);
    const std::size_t frames = (wav.size() - 44) / 4;
    ASSERT_GT(frames, rate + rate / 4);
    std::vector<int32_t> left;
    for (std::size_t i = frames - rate; i < frames; ++i) left.push_back(static_cast<int16_t>(le16(wav, 44 + 4 * i)));
    int64_t total = 0;
    for (int32_t v : left) total += v;
    const int32_t mean = static_cast<int32_t>(total / static_cast<int64_t>(left.size()));
    int crossings = 0;
    for (std::size_t i = 1; i < left.size(); ++i) crossings += (left[i - 1] < mean) != (left[i] < mean);
    EXPECT_NEAR(crossings, 881, 3);

    // Forced to bank16 the write to 0x9000 selects nothing: 0x8000 shows
    // block 0, whose "A" gives border colour 1 (black), and the chip stays silent.
    r = run({"--frames", "30", "--cart1-type", "bank16", "--cart1", dir.file("game.rom"), "--screenshot",
             dir.file("shot.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("Cart1: " + dir.file("game.rom") + " (bank16)\n"), std::string::npos) << r.err;
    EXPECT_EQ(pixel(read_bytes(dir.file("shot.bmp")), 0, 0), 0u);

    r = run({"--frames", "2", "--cart1-type", "bank64", "--cart1", dir.file("game.rom")});
    EXPECT_EQ(r.rc, 2);
    image.resize(0x400001, 0);
    write_text(dir.file("huge.rom"), std::string(image.begin(), image.end()));
    r = run({"--frames", "2", "--cart2", dir.file("huge.rom")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("Cart2: Cannot open " + dir.file("huge.rom") + " (larger than 4 MiB)"), std::string::npos)
        << r.err;
}

// The type named for an image is kept in carts.txt, by the image's SHA-1,
// and taken by the next run that names none; a broken line is reported and
// skipped.
TEST_F(HeadlessRun, ATypeNamedForAnImageIsRememberedByTheNextRun) {
    ASSERT_FALSE(wave_game().empty());
    const std::string caption = "Cart1: " + dir.file("game.rom");
    // bank8-wave shows a white border, bank16 a black one.
    auto border = [&] { return pixel(read_bytes(dir.file("shot.bmp")), 0, 0); };

    Outcome r = run({"--frames", "30", "--cart1-type", "bank16", "--cart1", dir.file("game.rom")});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string memory = read_text(dir.file("carts.txt"));
    ASSERT_EQ(memory.size(), 40 + std::string(" bank16  # game.rom\n").size()) << memory;
    EXPECT_EQ(memory.find_first_not_of("0123456789abcdef"), 40u) << memory;
    EXPECT_EQ(memory.substr(40), " bank16  # game.rom\n");

    r = run({"--frames", "30", "--cart1", dir.file("game.rom"), "--screenshot", dir.file("shot.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(caption + " (bank16, remembered)\n"), std::string::npos) << r.err;
    EXPECT_EQ(border(), 0u);

    // A line the user broke; the one after it still holds.
    write_text(dir.file("carts.txt"), "# my cartridges\n0123 bank8\n" + memory);
    r = run({"--frames", "30", "--cart1", dir.file("game.rom"), "--screenshot", dir.file("shot.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("carts.txt line 2: not a SHA-1 of 40 hex digits\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(caption + " (bank16, remembered)\n"), std::string::npos) << r.err;
    EXPECT_EQ(border(), 0u);

    // A type named again replaces the image's line and keeps the others.
    r = run({"--frames", "30", "--cart1-type", "bank8-wave", "--cart1", dir.file("game.rom")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(read_text(dir.file("carts.txt")),
              "# my cartridges\n0123 bank8\n" + memory.substr(0, 40) + " bank8-wave  # game.rom\n");
    r = run({"--frames", "30", "--cart1", dir.file("game.rom"), "--screenshot", dir.file("shot.bmp")});
    EXPECT_NE(r.err.find(caption + " (bank8-wave, remembered)\n"), std::string::npos) << r.err;
    EXPECT_EQ(border(), 0x00F8F8F8u);
}

TEST_F(HeadlessRun, WriteErrorsOfRecordingsAreReportedAndEndTheRunWithStatusOne) {
    // /dev/full takes the open and refuses every write; a tape must be a
    // regular file to be recorded into.
    struct Case {
        // The options added to the frame count, and the text that stderr must then contain.
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--wav", "/dev/full"}, "kavtro: cannot write /dev/full"},
        {{"--tape-record", "/dev/full"}, "CMT: Cannot open /dev/full"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--frames", "90"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run(args);
        EXPECT_EQ(r.rc, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // A disk that fills up during the run (no file may grow past 64 KiB):
    // the recording stops, says so, and the run fails.
    const std::vector<Case> full = {
        {{"--wav", dir.file("full.wav")}, "Sound: Write error in " + dir.file("full.wav")},
        {{"--record-video", dir.file("full.avi"), "--video-codec", "rawvideo"},
         "Video: Write error in " + dir.file("full.avi")},
    };
    for (const Case& c : full) {
        // At the rate of the WAV test, 120 frames are 96008 stereo frames or about 384 KB, so the
        // sound file passes 64 KiB well before the run ends.
        std::vector<std::string> args = {"--frames", "120"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r;
        {
            // The inner block ends the limit as soon as the run is over, before the next case
            // begins; r is declared outside it so that the result outlives the limit.
            FileSizeLimit limit(65536);
            r = run(args);
        }
        EXPECT_EQ(r.rc, 1) << c.message;
        // The added newline requires the message to end right after the file name.
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    }
}

TEST_F(HeadlessRun, RomsOfTheWrongSizeAreNamed) {
    std::vector<uint8_t> rom = read_bytes(dir.file("BASIC.ROM"));
    // The probe is brought to a quarter of the expected 32 KiB; the sub ROM below is too long
    // instead, so both directions are covered.
    rom.resize(8192, 0xFF);
    write_text(dir.file("BASIC.ROM"), std::string(rom.begin(), rom.end()));
    write_text(dir.file("SUB.ROM"), std::string(20000, '\xFF'));
    Outcome r = run({"--frames", "2"});
    // A wrong size is only reported: the machine still runs and the status stays 0.
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("BASIC.ROM: 8192 bytes, expected 32768\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SUB.ROM: 20000 bytes, expected 16384\n"), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, ATapeCutAtTheSampleLimitIsNamed) {
    // 2 MiB of full high runs: 266 million samples, 92 minutes at 48 kHz.
    write_text(dir.file("long.cas"), std::string(size_t{2} << 20, '\xFF'));
    Outcome r = run({"--frames", "2", "--tape", dir.file("long.cas")});
    // Cutting the tape is not a failure: the shortened tape is accepted with a message and the run
    // ends normally.
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("CMT: " + dir.file("long.cas") + " cut at 46 minutes\n"), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, AFifoIsNeitherPlayedNorRecorded) {
    ASSERT_EQ(mkfifo(dir.file("t.cas").c_str(), 0644), 0);
    // Opening the FIFO for reading would wait for a writer for ever.
    Outcome r = run({"--frames", "2", "--tape", dir.file("t.cas")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("CMT: Cannot open " + dir.file("t.cas")), std::string::npos) << r.err;
    r = run({"--frames", "2", "--tape-record", dir.file("t.cas")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("CMT: Cannot open " + dir.file("t.cas")), std::string::npos) << r.err;
    // Nor taken as a screenshot or read as symbols.
    ASSERT_EQ(mkfifo(dir.file("f.png").c_str(), 0644), 0);
    r = run({"--frames", "2", "--screenshot", dir.file("f.png")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("cannot write " + dir.file("f.png")), std::string::npos) << r.err;
    for (const std::string& odd : {dir.file("t.cas"), dir.path(), std::string("/dev/zero")}) {
        r = run({"--frames", "2", "--symbols", odd});
        EXPECT_EQ(r.rc, 1) << odd;
        EXPECT_NE(r.err.find("cannot open " + odd + " (not a regular file)"), std::string::npos) << r.err;
    }
}

// A temporary file a killed save left a day ago goes when the data
// directory is opened; a newer one may be a recording of a running program.
TEST_F(HeadlessRun, StaleTemporaryFilesGoWhenTheDataDirectoryIsOpened) {
    write_text(dir.file(".quick.kst.tmp4242-0"), "old");
    write_text(dir.file(".shot.png.tmp4243-0"), "new");
    const timespec two_days_ago[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(".quick.kst.tmp4242-0").c_str(), two_days_ago, 0), 0);
    ASSERT_EQ(run({"--frames", "1"}).rc, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".quick.kst.tmp4242-0")));
    EXPECT_TRUE(std::filesystem::exists(dir.file(".shot.png.tmp4243-0")));
}

// 40 frames, saved; loaded, 20 more: the same picture as 60 frames straight.
TEST_F(HeadlessRun, SaveStateAtTheEndLoadStateBeforeTheFirstFrame) {
    const std::vector<std::string> typing = {"--type-delay", "30", "--type", "a"};
    // Takes the arguments by value and appends the typing options to that copy, so both runs that
    // type use the same key at the same time.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), typing.begin(), typing.end());
        return args;
    };
    Outcome r = run(with({"--frames", "60", "--screenshot", dir.file("straight.bmp")}));
    ASSERT_EQ(r.rc, 0) << r.err;
    // Saving at frame 40 leaves ten frames after the typing delay of 30 for the probe to see the
    // key.
    r = run(with({"--frames", "40", "--save-state", dir.file("s.kst")}));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("State: saved s.kst\n"), std::string::npos) << r.err;
    // Nothing is typed in this run, so the white border can only come from the loaded state.
    r = run({"--frames", "20", "--load-state", dir.file("s.kst"), "--screenshot", dir.file("resumed.bmp")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("State: loaded s.kst\n"), std::string::npos) << r.err;
    const std::vector<uint8_t> resumed = read_bytes(dir.file("resumed.bmp"));
    EXPECT_EQ(pixel(resumed, 0, 0), 0x00F8F8F8u) << "the probe saw the A key before the save";
    // The whole files are compared, so one differing pixel anywhere fails the test.
    EXPECT_TRUE(resumed == read_bytes(dir.file("straight.bmp")));

    r = run({"--frames", "1", "--load-state", dir.file("missing.kst")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("State: Cannot load " + dir.file("missing.kst") + " (cannot open the file)"),
              std::string::npos)
        << r.err;
    // The frame itself can run; only the save at the end fails, and that alone must turn the
    // status to 1.
    r = run({"--frames", "1", "--save-state", dir.file("no/such/dir/s.kst")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("State: Cannot save"), std::string::npos) << r.err;
}

TEST_F(HeadlessRun, RecordedTapeIsCompletedAtExit) {
    Outcome r = run({"--frames", "30", "--tape-record", dir.file("out.wav")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> b = read_bytes(dir.file("out.wav"));
    // A file with a header and no samples is accepted here; the test is about the header being
    // completed.
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first eight bytes: a file of only the 44 header bytes would
    // hold 36. It is known only once recording has ended.
    EXPECT_EQ(le32(b, 4), b.size() - 8) << "sizes filled in";
}

TEST_F(HeadlessRun, SigtermEndsTheRunInOrder) {
    const std::string shot = dir.file("term.bmp");
    // The argument strings are built before the fork and kept in variables, because execl takes
    // bare pointers that must stay valid until the call.
    const std::string data = "--data-dir=" + dir.path();
    const std::string shot_arg = "--screenshot=" + shot;
    const std::string state_arg = "--save-state=" + dir.file("term.kst");
    const std::string err = dir.file("term.txt");
    // run() cannot serve here: it waits for the end and gives no process id to signal. With no
    // --frames option, the child is meant to run until the signal comes.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves with _exit so that it does not run the test program's exit handlers or
        // flush its copied buffers. 126 and 127 tell a failed redirection from a failed start.
        if (!freopen(err.c_str(), "w", stderr)) _exit(126);
        execl(kavtro.c_str(), "kavtro", "--headless", data.c_str(), shot_arg.c_str(), state_arg.c_str(),
              (char*)nullptr);
        // Reached only when execl fails, since on success it does not return.
        _exit(127);
    }
    // The machine is running once it has reported the missing SUB.ROM.
    for (int i = 0; i < 1000 && read_text(err).find("SUB.ROM") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after about ten seconds; this further pause lets the machine get
    // past start-up before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Had SIGTERM kept its default action, the child would have ended by signal and WIFEXITED
    // would be false.
    ASSERT_TRUE(WIFEXITED(status)) << "killed instead of shutting down";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The full size shows that the screenshot was written completely after the signal; the state
    // file is checked by its first eight characters.
    EXPECT_EQ(read_bytes(shot).size(), 984326u);
    EXPECT_EQ(std::string(read_text(dir.file("term.kst")), 0, 8), "KAVTROST");
}

}  // namespace

namespace {

// A program that writes and formats (disk_probe) on a disk named with
// --diska: the file holds its writes when the run ends, at the end of its
// frames and on SIGTERM alike; a disk image of a wrong size is named.
TEST_F(HeadlessRun, DiskWritesReachTheImageWhenTheRunEnds) {
    std::filesystem::copy_file(KAVTRO_Z80_DIR "/disk_probe.bin", dir.file("BASIC.ROM"),
                               std::filesystem::copy_options::overwrite_existing);
    write_text(dir.file("DISK.ROM"), std::string(0x4000, '\xC9'));
    const std::string blank(2 * 368640, '\0');
    write_text(dir.file("a.dsk"), blank);
    Outcome r = run({"--frames", "100", "--diska", dir.file("a.dsk")});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<uint8_t> image = read_bytes(dir.file("a.dsk"));
    ASSERT_EQ(image.size(), blank.size());
    const size_t track6 = 6 * 2 * 9 * 512;
    EXPECT_EQ(image[track6], 0x61);  // sector 1 of the formatted track
    EXPECT_EQ(image[track6 + 8 * 512 + 511], 0x69);

    write_text(dir.file("b.dsk"), blank);
    const std::string disk_arg = "--diska=" + dir.file("b.dsk");
    const std::string data = "--data-dir=" + dir.path();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!freopen(dir.file("term.txt").c_str(), "w", stderr)) _exit(126);
        execl(kavtro.c_str(), "kavtro", "--headless", data.c_str(), disk_arg.c_str(), (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 1000 && read_text(dir.file("term.txt")).find("DiskA: b.dsk") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the program runs well past its writes
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(dir.file("b.dsk"))[track6], 0x61);

    write_text(dir.file("odd.dsk"), std::string(1000, '\0'));
    r = run({"--frames", "1", "--diska", dir.file("odd.dsk")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("DiskA: odd.dsk: 1000 bytes is not a 360 or 720 KiB disk image"), std::string::npos) << r.err;
}

}  // namespace
