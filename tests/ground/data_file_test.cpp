// Reading only regular files, and replacing files only once complete.
#include "ground/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_limit.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder and removes it with everything inside afterwards, so
// the entry counts see only what that test made.
struct DataFiles : ::testing::Test {
    DataFiles() {
        std::string tmpl = (fs::temp_directory_path() / "kavtro-files-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's writable
        // buffer; the folder name is read from it afterwards.
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
    }
    ~DataFiles() override {
        // With an error code, remove_all reports failure without throwing; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // this returns.
    void put(const std::string& name, const std::string& text) { std::ofstream(dir + name, std::ios::binary) << text; }
    std::string get(const std::string& name) {
        std::ifstream in(dir + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names in the folder (temporary files included).
    int entries() {
        // Counts direct children only; files inside a subfolder are not included.
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }
    std::string dir;
};

TEST_F(DataFiles, OnlyRegularFilesAreReadAndAFifoDoesNotBlock) {
    put("rom", "abc");
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    fs::create_directory(dir + "folder");
    uint64_t length = 0;
    const int fd = open_regular_file(dir + "rom", &length);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(length, 3u);
    // The caller owns the descriptor. The check above does not stop the test on failure, hence the
    // guard.
    if (fd >= 0) close(fd);
    // No writer holds the FIFO open: a blocking open would never return.
    for (const char* name : {"fifo", "folder", "missing"}) {
        EXPECT_EQ(open_regular_file(dir + name), -1) << name;
        uint8_t buffer[4];
        EXPECT_FALSE(read_data_file(dir + name, buffer, sizeof buffer).opened) << name;
    }
}

TEST_F(DataFiles, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    put("kavtro.ini", "old settings");
    const std::string big(4096, 'x');
    std::string error;
    {
        // The limit of 1024 bytes makes the 4096-byte write fail partway. It applies to the whole
        // process, so this scope ends before the retry.
        FileSizeLimit full(1024);
        EXPECT_FALSE(replace_file(dir + "kavtro.ini", big.data(), big.size(), &error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(get("kavtro.ini"), "old settings");
    // A temporary file left by the failed write would make this 2.
    EXPECT_EQ(entries(), 1);
    // The same write with room succeeds.
    EXPECT_TRUE(replace_file(dir + "kavtro.ini", big.data(), big.size(), &error));
    EXPECT_EQ(get("kavtro.ini"), big);
    EXPECT_EQ(entries(), 1);
}

TEST_F(DataFiles, ASymlinkStaysASymlinkAndPermissionsAreKept) {
    fs::create_directory(dir + "real");
    put("real/kavtro.ini", "old");
    // Differs from the 0644 a new file gets under the common umask of 022, so lost permissions
    // would show.
    chmod((dir + "real/kavtro.ini").c_str(), 0640);
    // The relative target is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("real/kavtro.ini", dir + "kavtro.ini");
    ASSERT_TRUE(replace_file(dir + "kavtro.ini", "new", 3));
    EXPECT_TRUE(fs::is_symlink(dir + "kavtro.ini"));
    EXPECT_EQ(get("real/kavtro.ini"), "new");
    struct stat st;
    ASSERT_EQ(stat((dir + "real/kavtro.ini").c_str(), &st), 0);
    // Masks off the file type bits, leaving the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A dangling link creates the file it names.
    fs::create_symlink("real/new.ini", dir + "link.ini");
    ASSERT_TRUE(replace_file(dir + "link.ini", "x", 1));
    EXPECT_TRUE(fs::is_symlink(dir + "link.ini"));
    EXPECT_EQ(get("real/new.ini"), "x");
}

TEST_F(DataFiles, ARecordingTakesTheOldFilesPlaceOnlyWhenPublished) {
    put("tape.cas", "old tape");
    ASSERT_EQ(mkfifo((dir + "fifo.cas").c_str(), 0644), 0);
    FileReplacement fifo;
    EXPECT_FALSE(fifo.create(dir + "fifo.cas"));

    FileReplacement file;
    ASSERT_TRUE(file.create(dir + "tape.cas"));
    ASSERT_TRUE(file.write("ne", 2));
    EXPECT_EQ(get("tape.cas"), "old tape");
    ASSERT_TRUE(file.publish());
    EXPECT_EQ(get("tape.cas"), "ne");
    // Writing continues after publishing, now into the visible file: "ne" grows to "new", then the
    // write at offset 0 makes it "New".
    ASSERT_TRUE(file.write("w", 1));
    ASSERT_TRUE(file.write_at(0, "N", 1));
    EXPECT_EQ(get("tape.cas"), "New");  // on the disk before the file is closed
    EXPECT_TRUE(file.commit());
    // The two entries are the tape and the FIFO, so committing left no temporary file.
    EXPECT_EQ(entries(), 2);

    // Abandoned before publishing: the old file stays, no temporary remains.
    FileReplacement dropped;
    ASSERT_TRUE(dropped.create(dir + "tape.cas"));
    dropped.write("zzz", 3);
    dropped.abandon();
    EXPECT_EQ(get("tape.cas"), "New");
    EXPECT_EQ(entries(), 2);
}

}  // namespace
