// The kavtro program recording headless from the command line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "app/frontend_test_util.h"

namespace {

// Starts the built program as a separate process and judges it from outside, by its exit code, its
// error text and the files it leaves. RecordingRun::run builds a shell command with each argument
// passed through quote, and stores standard error in err. output_of then lets ffprobe and ffmpeg
// read the recordings back, so the checks do not rely on the program's own view of its files. A
// run has to finish before its files are read.
const std::string kavtro = KAVTRO_BINARY_DIR "/src/host/kavtro";

// Wraps a string in single quotes for the shell, where a quote cannot be escaped inside. An inner
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class RecordingRun : public ::testing::Test {
protected:
    // Runs kavtro --headless in the scratch directory; returns the exit code.
    int run(const std::vector<std::string>& args) {
        std::string cmd = quote(kavtro) + " --headless --data-dir " + quote(dir.path());
        for (const std::string& a : args) cmd += " " + quote(a);
        cmd += " 2>" + quote(dir.file("stderr.txt")) + " >/dev/null";
        int status = std::system(cmd.c_str());
        err = read_text(dir.file("stderr.txt"));
        // system returns a wait status, not the exit code itself. A command that did not exit
        // normally gives -1, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Standard output of a shell command.
    static std::string output_of(const std::string& cmd) {
        std::string out;
        // If the command cannot be started the result is empty, and the comparison in the calling
        // test fails.
        if (std::FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }

    ScratchDir dir;
    std::string err;
};

TEST_F(RecordingRun, ThirtyFramesASecondOfA120FrameRunIsSixtyFramesOfTheWholePicture) {
    const std::string avi = dir.file("run.avi"), shot = dir.file("shot.bmp");
    ASSERT_EQ(run({"--frames", "120", "--record-video", avi, "--video-fps", "30", "--video-codec", "ffv1",
                   "--screenshot", shot}),
              0)
        << err;
    const std::string probe = output_of(std::string(KAVTRO_FFPROBE) +
                                        " -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                                        quote(avi));
    // 120 frames at 60 a second last two seconds, which makes 60 video frames at 30. The count
    // comes from frames actually decoded.
    EXPECT_EQ(probe, "codec_name=ffv1\nwidth=542\nheight=454\nr_frame_rate=30/1\nnb_read_frames=60\n");

    // The last video frame (emulated frame 119) holds the picture the
    // screenshot took after frame 120: the boot screen stands still by then.
    const std::string raw = output_of(std::string(KAVTRO_FFMPEG) + " -v error -i " + quote(avi) + " -vf " +
                                      quote("select=eq(n\\,59)") + " -frames:v 1 -f rawvideo -pix_fmt bgr0 -");
    const std::vector<uint8_t> bmp = read_bytes(shot);
    // One picture in four-byte pixels. Both sizes are asserted first because the loops below index
    // up to the last byte; the screenshot adds 54 bytes of header to the same 984272.
    ASSERT_EQ(raw.size(), 542u * 454 * 4);
    ASSERT_EQ(bmp.size(), 984326u);
    size_t differing = 0, lit = 0;
    for (int y = 0; y < 454; y++)
        for (int x = 0; x < 542 * 4; x++) {
            const uint8_t v = static_cast<uint8_t>(raw[y * 542 * 4 + x]);
            // The BMP stores its rows from the bottom up, so video row 0 is compared with file row
            // 453. The fourth byte of a pixel is padding and is skipped.
            differing += (x % 4 != 3) && v != bmp[54 + (453 - y) * 542 * 4 + x];
            // Counts bytes that are not black, since two entirely black pictures would also agree.
            lit += (x % 4 != 3) && v != 0;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(lit, 0u);
}

TEST_F(RecordingRun, SoundAndVideoTogetherFromTheCommandLine) {
    const std::string avi = dir.file("both.avi"), wav = dir.file("both.wav");
    ASSERT_EQ(run({"--frames", "60", "--record-video", avi, "--video-fps", "15", "--record-sound", wav}), 0) << err;
    const std::vector<uint8_t> b = read_bytes(wav);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(le32(b, 40), b.size() - 44);
    // Offset 40 of the WAV header holds the data length, at four bytes a sample frame. 60 * 262 *
    // 3127 is 49156440, and dividing last gives 48004; dropping the fraction at each of the 15720
    // steps would leave 47160.
    EXPECT_EQ(le32(b, 40) / 4, 60u * 262 * 3127 / 1024);  // one second at 48000 Hz
    EXPECT_EQ(output_of(std::string(KAVTRO_FFPROBE) +
                        " -v error -count_frames -show_entries "
                        "stream=r_frame_rate,nb_read_frames -of default=nw=1 " +
                        quote(avi)),
              "r_frame_rate=15/1\nnb_read_frames=15\n");
}

// Exit code 2 marks options refused before anything is recorded, which is why no x.avi may exist
// at the end.
TEST_F(RecordingRun, BadVideoOptionsAreUsageErrors) {
    EXPECT_EQ(run({"--frames", "1", "--record-video", dir.file("x.avi"), "--video-codec", "no-such-codec"}), 2);
    EXPECT_NE(err.find("unknown encoder no-such-codec; available:"), std::string::npos) << err;
    EXPECT_NE(err.find(" ffv1"), std::string::npos) << err;
    EXPECT_NE(err.find(" rawvideo"), std::string::npos) << err;
    EXPECT_EQ(run({"--frames", "1", "--record-video", dir.file("x.avi"), "--video-fps", "25"}), 2);
    EXPECT_EQ(run({"--frames", "1", "--video-codec", "ffv1"}), 2);  // without --record-video
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.avi")));
}

TEST_F(RecordingRun, AVideoThatCannotBeWrittenFailsTheRun) {
    // The options are valid here, so the failure shows up when the file is opened and gives 1
    // instead of 2.
    EXPECT_EQ(run({"--frames", "1", "--record-video", dir.file("no/such/dir/x.avi")}), 1);
    EXPECT_NE(err.find("Video: Cannot write " + dir.file("no/such/dir/x.avi")), std::string::npos) << err;
}

}  // namespace
