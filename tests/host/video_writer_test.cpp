// AVI files of the FFmpeg writer as a reader sees them while they are being
// written (a killed program), on a full disk, and the encoders offered.
#include "host/video_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "app/frontend_test_util.h"
#include "file_limit.h"
#include "ground/picture.h"

namespace {

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns what ffprobe prints on standard output, a frame count line and then a duration line. Its
// error messages go elsewhere, and a failed popen gives an empty string, which fails the
// comparisons in the tests.
std::string probe(const std::string& path) {
    std::string out;
    // With -count_frames the stream is really decoded, so nb_read_frames tells how many frames can
    // be read back, whatever the header says.
    const std::string cmd = std::string(KAVTRO_FFPROBE) +
                            " -v error -count_frames -show_entries format=duration:stream=nb_read_frames "
                            "-of default=nw=1 " +
                            quote(path);
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

const std::vector<uint32_t> picture(size_t{picture_width} * picture_height, 0x00336699);

TEST(VideoWriterFile, TakesThePlaceOfAnOldFileWithTheFirstSecondAndReadsBackWhileOpen) {
    ScratchDir dir;
    const std::string path = dir.file("run.avi");
    write_text(path, "older file");
    VideoWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, picture_width, picture_height, 15, "ffv1", &error)) << error;
    // At 15 frames a second, 14 frames are one short of the first second, so the old file must
    // still be in place.
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(writer.write_frame(picture.data(), picture_width * 4));
    EXPECT_EQ(read_text(path), "older file");

    // Two and a half seconds, the writer still open: a copy is what a
    // killed program leaves.
    for (int i = 14; i < 38; ++i) ASSERT_TRUE(writer.write_frame(picture.data(), picture_width * 4));
    const std::string copy = dir.file("killed.avi");
    std::filesystem::copy_file(path, copy);
    // The header counts the two whole seconds; frames written since may be
    // there too.
    const std::string killed = probe(copy);
    EXPECT_NE(killed.find("\nduration=2.000000\n"), std::string::npos) << killed;
    // The first '=' belongs to nb_read_frames, so atoi reads the frame count; 30 is two seconds of
    // 15. Without any '=', npos + 1 wraps to 0 and atoi starts at the beginning of the text.
    EXPECT_GE(std::atoi(killed.c_str() + killed.find('=') + 1), 30) << killed;

    ASSERT_TRUE(writer.close());
    // After the close the header covers every frame: 38 / 15 = 2.533333 seconds.
    EXPECT_EQ(probe(path), "nb_read_frames=38\nduration=2.533333\n");
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        others += entry.path() != path && entry.path() != copy;
    EXPECT_EQ(others, 0) << "a temporary file was left behind";
}

TEST(VideoWriterFile, ANameIsAFileNeverAUrlAndAFifoIsRefused) {
    ScratchDir dir;
    // FFmpeg knows "pipe:" as a protocol prefix, so this name shows whether the output really
    // lands in a file.
    const std::string path = dir.file("pipe:1.avi");
    VideoWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, picture_width, picture_height, 15, "ffv1", &error)) << error;
    ASSERT_TRUE(writer.write_frame(picture.data(), picture_width * 4));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(probe(path), "nb_read_frames=1\nduration=0.066667\n");

    const std::string fifo = dir.file("fifo.avi");
    // Nothing reads from this FIFO, so a plain blocking open for writing would hang here instead
    // of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(writer.open(fifo, picture_width, picture_height, 15, "ffv1", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(VideoWriterFile, AFullDiskFailsTheWriteAndTheCloseAndLeavesNoEmptyFile) {
    ScratchDir dir;
    const std::string path = dir.file("full.avi");
    VideoWriter writer;
    std::string error;
    bool failed = false;
    {
        // The limit object lives only inside this block. Uncompressed frames make the file grow by
        // the full picture size each time, where a flat picture could shrink to very little under
        // a compressing encoder.
        FileSizeLimit limit(200000);
        ASSERT_TRUE(writer.open(path, picture_width, picture_height, 15, "rawvideo", &error)) << error;
        for (int i = 0; i < 60 && !failed; ++i) failed = !writer.write_frame(picture.data(), picture_width * 4);
        // The close has to report the failure as well, even though a write has already done so.
        EXPECT_FALSE(writer.close());
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(VideoWriterEncoders, OnlyEncodersWhoseFilesDecodeBackAreOffered) {
    const std::vector<VideoEncoderInfo> list = VideoWriter::available_encoders();
    auto offered = [&](const char* name) {
        return std::any_of(list.begin(), list.end(), [&](const VideoEncoderInfo& e) { return e.name == name; });
    };
    EXPECT_TRUE(offered("ffv1"));
    EXPECT_TRUE(offered("rawvideo"));
    // One encodes nothing into an AVI, the other writes files no decoder reads.
    EXPECT_FALSE(offered("amv"));
    EXPECT_FALSE(offered("speedhq"));
}

}  // namespace
