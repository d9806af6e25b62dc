/*
 * Checks that settings pass between kavtro.ini and the two structures, HostConfig and
 * MachineSettings, without loss, and that a bad file or a failed save never costs the user the old
 * contents. Most tests write a file by hand or with write_settings, load it with read_settings,
 * and compare fields or the raw text. A missing file yields defaults and may be created by a save,
 * while an unreadable one yields an error and blocks the save. Each test has its own scratch
 * folder, so no settings carry over between them.
 */
#include "app/config_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file_limit.h"
#include "frontend_test_util.h"

namespace {

// Every key line of a saved file, in order: "Key=value".
std::vector<std::string> key_lines(const std::string& text) {
    // Splits at line breaks and keeps what is neither blank, a section header nor a comment. For
    // "[Sound]\r\nLatency=1" the result is the single entry "Latency=1".
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break runs to the end of the text; start then moves past the
        // end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '[' && line[0] != ';') lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(ConfigFile, FirstRunGivesDefaultsAndSavesAll58KeysInOrder) {
    ScratchDir dir;
    HostConfig cfg;
    MachineSettings cfg_machine;
    // Values other than the defaults, so that the checks below prove read_settings resets the
    // fields even when there is no file.
    cfg.WindowMode = 5;
    cfg_machine.cpu_speed_setting = 3;
    EXPECT_EQ(read_settings(dir.path(), cfg, cfg_machine), ConfigStatus::missing);
    EXPECT_EQ(cfg.WindowMode, 0);
    EXPECT_TRUE(cfg.UseD3D9);
    EXPECT_FALSE(cfg.WaitVSync);
    EXPECT_EQ(cfg.StretchType, 1);
    EXPECT_TRUE(cfg.CapturePng);
    EXPECT_EQ(cfg.Frequency, 6);
    EXPECT_EQ(cfg.Latency, 1);
    EXPECT_TRUE(cfg_machine.WaveShaper);
    EXPECT_TRUE(cfg_machine.DirectLoadMZT);
    EXPECT_EQ(cfg_machine.cpu_speed_setting, 0);
    EXPECT_TRUE(cfg.RecentTape[0].empty());

    cfg_machine.cpu_speed_setting = 2;  // never saved
    ASSERT_TRUE(write_settings(dir.path(), cfg, cfg_machine));
    const std::string text = read_text(dir.file("kavtro.ini"));
    std::vector<std::string> lines = key_lines(text);
    // The total is 2 control keys, 26 for cartridges and tapes, 5 for the screen, 2 for sound, 4
    // for debug windows, 2 for the desktop and 17 for disks. A new key changes this number and
    // shifts the indices after it.
    ASSERT_EQ(lines.size(), 58u) << text;
    EXPECT_EQ(lines[0], "WaveShaper=1");
    EXPECT_EQ(lines[1], "DirectLoadMZT=1");
    EXPECT_EQ(lines[2], "InitialCartDir=");
    EXPECT_EQ(lines[3], "RecentCartPath1_1=");
    // Eight paths per slot follow one another from index 3, so slot 2, path 8 is at 3 + 8 + 7 =
    // 18. The disk paths follow the same pattern from 42, ending at 57.
    EXPECT_EQ(lines[18], "RecentCartPath2_8=");
    EXPECT_EQ(lines[19], "InitialTapeDir=");
    EXPECT_EQ(lines[27], "RecentTapePath1_8=");
    EXPECT_EQ(lines[28], "WindowMode=0");
    EXPECT_EQ(lines[29], "UseD3D9=1");
    EXPECT_EQ(lines[30], "WaitVSync=0");
    EXPECT_EQ(lines[31], "StretchType=1");
    EXPECT_EQ(lines[32], "CapturePng=1");
    EXPECT_EQ(lines[33], "Frequency=6");
    EXPECT_EQ(lines[34], "Latency=1");
    EXPECT_EQ(lines[35], "CpuWindow=0");
    EXPECT_EQ(lines[38], "SoundWindow=0");
    EXPECT_EQ(lines[39], "WindowPosition=");
    EXPECT_EQ(lines[40], "OldPlaceNote=0");
    EXPECT_EQ(lines[41], "InitialDiskDir=");
    EXPECT_EQ(lines[42], "RecentDiskPath1_1=");
    EXPECT_EQ(lines[57], "RecentDiskPath2_8=");
    // The search is case-sensitive, so CpuWindow does not match; what it catches is a saved CPU
    // speed under a lower-case name.
    EXPECT_EQ(text.find("cpu"), std::string::npos);
    EXPECT_EQ(text.find("[Control]"), 0u);
    EXPECT_LT(text.find("[RecentFiles]"), text.find("[Screen]"));
    EXPECT_LT(text.find("[Screen]"), text.find("[Sound]"));
    EXPECT_LT(text.find("[Sound]"), text.find("[Debug]"));
    EXPECT_LT(text.find("[Debug]"), text.find("[Desktop]"));
    EXPECT_LT(text.find("[Desktop]"), text.find("[Disk]"));
}

TEST(ConfigFile, ValuesSurviveARoundTrip) {
    ScratchDir dir;
    HostConfig out;
    MachineSettings out_machine;
    out_machine.WaveShaper = false;
    // Array indices start at 0 and key names at 1, so this entry is saved as RecentCartPath2_4.
    out.RecentCart[1][3] = "/games/space ship.rom";
    out.RecentTape[7] = "/tapes/x.cas";
    out.InitialTapeDir = "/tapes/";
    out.WindowMode = 9;
    // Negative numbers must survive as they are: loading does not force values into a range.
    out.StretchType = -3;
    out.Latency = 4;
    out.DebugWindow[2] = true;
    out.WindowPosition = "120,-40";
    out.OldPlaceNote = true;
    ASSERT_TRUE(write_settings(dir.path(), out, out_machine));
    // Fresh objects, so that the values checked below can come only from the file or the defaults.
    HostConfig in;
    MachineSettings in_machine;
    ASSERT_EQ(read_settings(dir.path(), in, in_machine), ConfigStatus::loaded);
    EXPECT_FALSE(in_machine.WaveShaper);
    EXPECT_EQ(in.RecentCart[1][3], "/games/space ship.rom");
    EXPECT_EQ(in.RecentTape[7], "/tapes/x.cas");
    EXPECT_EQ(in.InitialTapeDir, "/tapes/");
    EXPECT_EQ(in.WindowMode, 9);
    EXPECT_EQ(in.StretchType, -3);
    EXPECT_EQ(in.Latency, 4);
    EXPECT_EQ(in.WindowPosition, "120,-40");
    EXPECT_TRUE(in.OldPlaceNote);
    EXPECT_TRUE(in.DebugWindow[2]);
    // A neighbouring entry must stay off, which shows that the window flags are not mixed up.
    EXPECT_FALSE(in.DebugWindow[0]);
}

// New settings capture PNG; a file from before the key keeps BMP.
TEST(ConfigFile, CapturePngIsOnForNewSettingsOnly) {
    ScratchDir dir;
    HostConfig cfg;
    MachineSettings cfg_machine;
    write_text(dir.file("kavtro.ini"), "[Screen]\nWindowMode=1\n");
    ASSERT_EQ(read_settings(dir.path(), cfg, cfg_machine), ConfigStatus::loaded);
    // A missing key and a missing file give different results here: an existing file without the
    // key means off, no file at all means on.
    EXPECT_FALSE(cfg.CapturePng);
    write_text(dir.file("kavtro.ini"), "[Screen]\nCapturePng=1\n");
    ASSERT_EQ(read_settings(dir.path(), cfg, cfg_machine), ConfigStatus::loaded);
    EXPECT_TRUE(cfg.CapturePng);
    ScratchDir fresh;
    EXPECT_EQ(read_settings(fresh.path(), cfg, cfg_machine), ConfigStatus::missing);
    EXPECT_TRUE(cfg.CapturePng);
}

// Values as a hand-edited file may hold them.
TEST(ConfigFile, ReadsValuesAsTheProfileReaderDoes) {
    struct Case {
        const char* line;
        // A pointer to member lets each row name the field it checks, which cfg.*c.field then
        // reads.
        int32_t HostConfig::*field;
        int32_t expected;
    } cases[] = {
        {"[Sound]\nFrequency=12\n", &HostConfig::Frequency, 12},  // range corrected later
        {"[Sound]\nFrequency=-1\n", &HostConfig::Frequency, -1},
        {"[Sound]\nLatency=3ms\n", &HostConfig::Latency, 3},   // digits up to the first other
        {"[Sound]\nLatency=fast\n", &HostConfig::Latency, 1},  // no digits: the default
        {"[sound]\nlatency = 2\n", &HostConfig::Latency, 2},   // names without regard to case
        {"[Screen]\nWindowMode=99999999999\n", &HostConfig::WindowMode, INT32_MAX},
        {"[Sound]\nStretchType=2\n", &HostConfig::StretchType, 1},  // wrong section
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_text(dir.file("kavtro.ini"), c.line);
        HostConfig cfg;
        MachineSettings cfg_machine;
        read_settings(dir.path(), cfg, cfg_machine);
        // Too large a number stops at INT32_MAX instead of wrapping round. StretchType under
        // [Sound] is ignored, so the field keeps its default of 1, not the 2 in the file.
        EXPECT_EQ(cfg.*c.field, c.expected) << c.line;
    }
}

TEST(ConfigFile, AnyNonZeroBooleanIsOnAndWrittenBackAsOne) {
    ScratchDir dir;
    write_text(dir.file("kavtro.ini"), "[Screen]\nUseD3D9=5\nWaitVSync=-2\n[Control]\nWaveShaper=0\n");
    HostConfig cfg;
    MachineSettings cfg_machine;
    read_settings(dir.path(), cfg, cfg_machine);
    EXPECT_TRUE(cfg.UseD3D9);
    EXPECT_TRUE(cfg.WaitVSync);
    EXPECT_FALSE(cfg_machine.WaveShaper);
    ASSERT_TRUE(write_settings(dir.path(), cfg, cfg_machine));
    std::string text = read_text(dir.file("kavtro.ini"));
    // The line break in the search text makes sure the value is exactly 1 and not the start of a
    // longer number.
    EXPECT_NE(text.find("UseD3D9=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WaitVSync=1\n"), std::string::npos);
    EXPECT_NE(text.find("WaveShaper=0\n"), std::string::npos);
}

TEST(ConfigFile, LongPathsAreCutTo259Characters) {
    ScratchDir dir;
    // 300 characters in all: the slash and 299 letters. The first 259 are kept and the last 41
    // dropped.
    const std::string long_path = "/" + std::string(299, 'p');
    write_text(dir.file("kavtro.ini"),
               "[RecentFiles]\nRecentCartPath1_1=" + long_path + "\nInitialTapeDir=" + long_path + "\n");
    HostConfig cfg;
    MachineSettings cfg_machine;
    read_settings(dir.path(), cfg, cfg_machine);
    EXPECT_EQ(cfg.RecentCart[0][0], long_path.substr(0, 259));
    EXPECT_EQ(cfg.InitialTapeDir.size(), 259u);
}

TEST(ConfigFile, OtherContentOfTheFileIsKept) {
    ScratchDir dir;
    write_text(dir.file("kavtro.ini"), "[Extra]\nNote=kept\n[Sound]\nFrequency=3\n");
    HostConfig cfg;
    MachineSettings cfg_machine;
    read_settings(dir.path(), cfg, cfg_machine);
    // The save has to merge into the existing file: it replaces this key's value in place of
    // adding a second one, and leaves the unknown section alone.
    cfg.Frequency = 5;
    ASSERT_TRUE(write_settings(dir.path(), cfg, cfg_machine));
    std::string text = read_text(dir.file("kavtro.ini"));
    EXPECT_NE(text.find("Note=kept"), std::string::npos);
    EXPECT_NE(text.find("Frequency=5"), std::string::npos);
    EXPECT_EQ(text.find("Frequency=3"), std::string::npos);
}

TEST(ConfigFile, AFileThatCannotBeReadIsNeverOverwritten) {
    ScratchDir dir;
    // Too large to be a settings file.
    write_text(dir.file("kavtro.ini"), "[Sound]\nFrequency=2\n" + std::string(config_file_max_bytes, ';'));
    HostConfig cfg;
    MachineSettings cfg_machine;
    std::string message;
    // The two lines at the top take 20 bytes, so with config_file_max_bytes semicolons after them
    // the file is 20 bytes over that figure.
    EXPECT_EQ(read_settings(dir.path(), cfg, cfg_machine, &message), ConfigStatus::unreadable);
    EXPECT_NE(message.find("kavtro.ini"), std::string::npos);
    // The default, not the 2 in the file: nothing is taken from a file that is refused.
    EXPECT_EQ(cfg.Frequency, 6);
    // Saving these defaults would wipe out the user's settings, so the save must fail as well.
    EXPECT_FALSE(write_settings(dir.path(), cfg, cfg_machine, &message));
    EXPECT_EQ(read_text(dir.file("kavtro.ini")).substr(0, 20), "[Sound]\nFrequency=2\n");

    // A directory in the file's place.
    ScratchDir dir2;
    ASSERT_EQ(mkdir(dir2.file("kavtro.ini").c_str(), 0755), 0);
    EXPECT_EQ(read_settings(dir2.path(), cfg, cfg_machine, &message), ConfigStatus::unreadable);
    EXPECT_FALSE(write_settings(dir2.path(), cfg, cfg_machine, &message));

    // A NUL byte: the reader would stop there and a save would drop every
    // later section.  The file is refused and stays byte for byte.
    ScratchDir dir3;
    // Starting from a std::string makes + '\0' append a byte; on a bare literal it would be
    // pointer arithmetic and add nothing.
    const std::string with_nul = std::string("[Sound]\nFrequency=2\n") + '\0' + "[Extra]\nNote=kept\n";
    write_text(dir3.file("kavtro.ini"), with_nul);
    EXPECT_EQ(read_settings(dir3.path(), cfg, cfg_machine, &message), ConfigStatus::unreadable);
    EXPECT_NE(message.find("NUL"), std::string::npos) << message;
    EXPECT_FALSE(write_settings(dir3.path(), cfg, cfg_machine, &message));
    EXPECT_EQ(read_text(dir3.file("kavtro.ini")), with_nul);
}

TEST(ConfigFile, AFullDiskKeepsTheOldFile) {
    ScratchDir dir;
    HostConfig cfg;
    MachineSettings cfg_machine;
    cfg.Frequency = 3;
    ASSERT_TRUE(write_settings(dir.path(), cfg, cfg_machine));
    const std::string saved = read_text(dir.file("kavtro.ini"));
    cfg.Frequency = 2;
    std::string message;
    {
        // The 58 key lines need far more than 64 bytes, so the save fails part way. The inner
        // block ends the limiter's life before the files are examined.
        FileSizeLimit full(64);
        EXPECT_FALSE(write_settings(dir.path(), cfg, cfg_machine, &message));
    }
    EXPECT_NE(message.find("kavtro.ini"), std::string::npos) << message;
    EXPECT_EQ(read_text(dir.file("kavtro.ini")), saved);
    // Nothing but the settings file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(ConfigFile, ALineBreakInAPathDoesNotCorruptTheFile) {
    ScratchDir dir;
    HostConfig cfg;
    MachineSettings cfg_machine;
    // Written out raw, the break would turn the rest of the path into a key line of its own,
    // giving 59 lines instead of the 58 checked below.
    cfg.RecentTape[0] = "/tmp/evil\nWindowMode=7";
    ASSERT_TRUE(write_settings(dir.path(), cfg, cfg_machine));
    HostConfig in;
    MachineSettings in_machine;
    read_settings(dir.path(), in, in_machine);
    EXPECT_EQ(in.WindowMode, 0);
    EXPECT_EQ(key_lines(read_text(dir.file("kavtro.ini"))).size(), 58u);
}

}  // namespace
