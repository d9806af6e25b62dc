// Reading only regular files, and replacing files only once complete.
#include "ground/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_limit.h"

namespace {

namespace fs = std::filesystem;

// Each test works in its own new folder, so entries() counts exactly what the test and the calls
// it makes have left there. dir ends in a slash, and names are appended to it directly.
struct DataFiles : ::testing::Test {
    DataFiles() {
        std::string tmpl = (fs::temp_directory_path() / "kavtro-files-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer, and tmpl holds the real path afterwards.
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl + "/";
    }
    ~DataFiles() override {
        std::error_code ec;
        // The overload taking an error_code reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        fs::remove_all(dir, ec);
    }
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file when
    // put returns. An existing file is cut to nothing first.
    void put(const std::string& name, const std::string& text) { std::ofstream(dir + name, std::ios::binary) << text; }
    // A file that can't be opened gives an empty string, the same as an empty file.
    std::string get(const std::string& name) {
        std::ifstream in(dir + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Names in the folder (temporary files included).
    int entries() {
        int n = 0;
        // The iterator leaves out "." and ".." and does not descend, so a subfolder counts as one
        // whatever it holds.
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
    if (fd >= 0) close(fd);
    // No writer holds the FIFO open: a blocking open would never return.
    for (const char* name : {"fifo", "folder", "missing"}) {
        EXPECT_EQ(open_regular_file(dir + name), -1) << name;
        uint8_t buffer[4];
        EXPECT_FALSE(read_data_file(dir + name, buffer, sizeof buffer).opened) << name;
        std::string text;
        // A missing file has its own result, apart from a name that exists but is no regular file.
        EXPECT_EQ(read_whole_file(dir + name, 100, &text),
                  std::string(name) == "missing" ? WholeFile::missing : WholeFile::not_regular)
            << name;
    }
    // Nor is a FIFO without a reader or a folder written into.
    EXPECT_EQ(create_regular_file(dir + "fifo"), -1);
    EXPECT_EQ(create_regular_file(dir + "folder"), -1);
    std::string text;
    // The limit is inclusive: 3 bytes pass a limit of 3 and are refused at 2.
    EXPECT_EQ(read_whole_file(dir + "rom", 3, &text), WholeFile::read);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(read_whole_file(dir + "rom", 2, &text), WholeFile::too_large);
    EXPECT_EQ(whole_file_problem(WholeFile::too_large, "2 bytes"), "larger than 2 bytes");
}

// A name counts as ours when it starts with a dot and ends in ".tmp", digits, a dash and digits.
// In ".a.tmp.b.tmp44-2" the last ".tmp" decides; ".x.tmp12-" has no digits after the dash, and
// ".y.tmp1-2z" has a letter after them.
TEST_F(DataFiles, StaleTemporaryFilesOfOurOwnAreRemoved) {
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {".shot.png.tmp123-0", true}, {".kavtro.ini.tmp9-17", true},
        {".a.tmp.b.tmp44-2", true},   {"shot.png.tmp1-0", false},  // not hidden: not one of ours
        {".notes.tmp", false},        {".x.tmp12-", false},
        {".y.tmp1-2z", false},        {"kept.png", false},
    };
    const timespec two_days_ago[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    for (const Case& c : cases) {
        // The file is written before its times are set back, as writing would make it new again.
        put(c.name, "x");
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + c.name).c_str(), two_days_ago, 0), 0);
    }
    // Name and age both fit here, so only being a folder keeps it.
    fs::create_directory(dir + ".folder.tmp1-0");
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + ".folder.tmp1-0").c_str(), two_days_ago, 0), 0);
    // This name fits as well; only its age keeps it, which protects a recording still being
    // written.
    put(".fresh.wav.tmp5-0", "a recording running now");

    EXPECT_EQ(remove_stale_temporaries(dir), 3);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir + ".fresh.wav.tmp5-0"));
    EXPECT_TRUE(fs::exists(dir + ".folder.tmp1-0"));
}

// The 4096 bytes don't fit under the limit of 1024, so the write fails after the call has begun
// its work. The old text must survive that, and the caller gets a reason in error.
TEST_F(DataFiles, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    put("kavtro.ini", "old settings");
    const std::string big(4096, 'x');
    std::string error;
    {
        // The block ends the limit's lifetime, so that the second write below has room.
        FileSizeLimit full(1024);
        EXPECT_FALSE(replace_file(dir + "kavtro.ini", big.data(), big.size(), &error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(get("kavtro.ini"), "old settings");
    // The one entry is kavtro.ini itself; a temporary left behind would make it two.
    EXPECT_EQ(entries(), 1);
    // The same write with room succeeds.
    EXPECT_TRUE(replace_file(dir + "kavtro.ini", big.data(), big.size(), &error));
    EXPECT_EQ(get("kavtro.ini"), big);
    EXPECT_EQ(entries(), 1);
}

TEST_F(DataFiles, ASymlinkStaysASymlinkAndPermissionsAreKept) {
    fs::create_directory(dir + "real");
    put("real/kavtro.ini", "old");
    // chmod sets the mode exactly, whatever the umask, and 0640 differs from the 0644 or 0600 a
    // newly made file commonly gets. A replacement that didn't copy the mode would show.
    chmod((dir + "real/kavtro.ini").c_str(), 0640);
    // The link's target is relative and resolves from the folder holding the link, not from the
    // working directory.
    fs::create_symlink("real/kavtro.ini", dir + "kavtro.ini");
    ASSERT_TRUE(replace_file(dir + "kavtro.ini", "new", 3));
    EXPECT_TRUE(fs::is_symlink(dir + "kavtro.ini"));
    EXPECT_EQ(get("real/kavtro.ini"), "new");
    struct stat st;
    ASSERT_EQ(stat((dir + "real/kavtro.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A dangling link creates the file it names.
    fs::create_symlink("real/new.ini", dir + "link.ini");
    ASSERT_TRUE(replace_file(dir + "link.ini", "x", 1));
    EXPECT_TRUE(fs::is_symlink(dir + "link.ini"));
    EXPECT_EQ(get("real/new.ini"), "x");
}

// Follows one replacement through its order of calls: create, write, publish, more writes, commit.
// Until publish the old file keeps the name; after it, later writes go straight to the file
// readers see.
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
    ASSERT_TRUE(file.write("w", 1));
    // "ne" and "w" make "new"; write_at then changes byte 0 in place, which gives "New".
    ASSERT_TRUE(file.write_at(0, "N", 1));
    EXPECT_EQ(get("tape.cas"), "New");  // on the disk before the file is closed
    EXPECT_TRUE(file.commit());
    // The two entries are tape.cas and the FIFO.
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
