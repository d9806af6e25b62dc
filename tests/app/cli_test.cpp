/*
 * Checks the decisions made before the program starts work: turning arguments into a CommandLine,
 * decoding text to be typed, sorting media files by extension and choosing the data directory. The
 * argument tests go through parse, which returns the exit code, the options and the message
 * together. The directory tests use scratch folders and steer the lookup with environment
 * variables, which EnvVar puts back. Those variables belong to the whole process, so the order in
 * which guards are created and destroyed matters.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "frontend_test_util.h"

namespace {

// rc is -1 when parsing succeeded and the program should go on; otherwise it is an exit code, and
// text holds the error, help or version.
struct Parsed {
    int rc;
    CommandLine cl;
    std::string text;
};

// Takes the list by value so that the program name can go in front. No null pointer follows the
// last argument, so the parser must go by the count: parse({}) passes a count of 1.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kavtro");
    Parsed p;
    p.rc = parse_command_line(static_cast<int>(args.size()), args.data(), p.cl, p.text);
    return p;
}

TEST(CommandLineParse, OptionsAndFile) {
    Parsed p =
        parse({"--headless", "--frames",    "120",   "--data-dir", "/d",    "--screenshot", "s.bmp", "--wav",
               "w.wav",      "--cart1",     "a.rom", "--cart2",    "b.rom", "--tape",       "t.cas", "--tape-record",
               "r.wav",      "--cpu-speed", "4",     "--type",     "ab",    "--type-delay", "7",     "game.rom"});
    ASSERT_EQ(p.rc, -1) << p.text;
    EXPECT_TRUE(p.cl.headless);
    EXPECT_EQ(p.cl.frames, 120);
    EXPECT_EQ(p.cl.data_dir, "/d");
    EXPECT_EQ(p.cl.screenshot, "s.bmp");
    EXPECT_EQ(p.cl.wav, "w.wav");
    EXPECT_EQ(p.cl.cart1, "a.rom");
    EXPECT_EQ(p.cl.cart2, "b.rom");
    EXPECT_EQ(p.cl.tape, "t.cas");
    EXPECT_EQ(p.cl.tape_record, "r.wav");
    EXPECT_EQ(p.cl.cpu_speed, 4);
    EXPECT_EQ(p.cl.type_text, "ab");
    EXPECT_EQ(p.cl.type_delay, 7);
    EXPECT_EQ(p.cl.file, "game.rom");

    for (const char* kib : {"64", "256", "4096"}) {
        Parsed ram = parse({"--ram", kib, "--diska", "a.dsk", "--diskb", "b.dsk"});
        ASSERT_EQ(ram.rc, -1) << ram.text;
        EXPECT_EQ(ram.cl.ram_kib, std::atoi(kib));
        EXPECT_EQ(ram.cl.disk[0], "a.dsk");
        EXPECT_EQ(ram.cl.disk[1], "b.dsk");
    }

    // With no arguments frames stays at -1, which cannot be confused with a user's count because
    // negative values are refused.
    Parsed none = parse({});
    ASSERT_EQ(none.rc, -1);
    EXPECT_FALSE(none.cl.headless);
    EXPECT_EQ(none.cl.frames, -1);
    EXPECT_EQ(none.cl.cpu_speed, 0);
    EXPECT_EQ(none.cl.cart_type[0], CartType::auto_detect);
    EXPECT_EQ(none.cl.cart_type[1], CartType::auto_detect);
}

TEST(CommandLineParse, CartridgeTypes) {
    struct Case {
        const char* name;
        CartType type;
    };
    for (const Case& c : {Case{"auto", CartType::auto_detect}, Case{"flat", CartType::flat},
                          Case{"bank8", CartType::bank8}, Case{"bank16", CartType::bank16},
                          Case{"bank8-fixed", CartType::bank8_fixed}, Case{"bank8-wave", CartType::bank8_wave}}) {
        // Setting both slots to different mappings shows an option that writes to the wrong one:
        // "flat" must land in cart_type[1] while cart_type[0] holds bank16. Index 0 is slot 1.
        Parsed p = parse({"--cart2-type", c.name, "--cart1-type", "bank16"});
        ASSERT_EQ(p.rc, -1) << c.name << ": " << p.text;
        EXPECT_EQ(p.cl.cart_type[1], c.type) << c.name;
        EXPECT_EQ(p.cl.cart_type[0], CartType::bank16);
    }
}

TEST(CommandLineParse, BadOptionsAndValuesGiveOneLineAndCode2) {
    // Covers values out of range, values that are not numbers, an unknown option, options without
    // their value, a second FILE and a mapping name in the wrong case.
    const std::vector<std::vector<const char*>> bad = {
        {"--cpu-speed", "5"},      {"--cpu-speed", "-1"}, {"--frames", "-3"},
        {"--frames", "ten"},       {"--no-such-option"},  {"--wav"},
        {"a.rom", "b.rom"},        {"--type-delay", "x"}, {"--cart1-type", "bank32"},
        {"--cart2-type", "Bank8"}, {"--cart1-type"},      {"--ram", "100"},
        {"--ram", "32"},           {"--ram", "8192"},     {"--ram", "lots"},
    };
    for (const auto& args : bad) {
        Parsed p = parse(args);
        EXPECT_EQ(p.rc, exit_usage) << args[0];
        EXPECT_EQ(p.text.rfind("kavtro: ", 0), 0u) << p.text;
        // The first line break must be the last character. Empty text would also pass, since npos
        // equals size() - 1 when size() is 0; the prefix check above rules that out.
        EXPECT_EQ(p.text.find('\n'), p.text.size() - 1) << p.text;
    }
}

TEST(CommandLineParse, HelpAndVersion) {
    Parsed help = parse({"--help"});
    EXPECT_EQ(help.rc, exit_ok);
    EXPECT_NE(help.text.find("--data-dir"), std::string::npos);
    EXPECT_NE(help.text.find(".local/share/kavtro"), std::string::npos);
    EXPECT_NE(help.text.find("a portable installation"), std::string::npos);
    // --cart2-type is slot 2's alone; FILE goes into slot 1.
    const std::size_t cart2 = help.text.find("--cart2-type");
    ASSERT_NE(cart2, std::string::npos);
    // Cuts out the one help line, so that FILE elsewhere in the help does not disturb the check
    // below.
    const std::string line = help.text.substr(cart2, help.text.find('\n', cart2) - cart2);
    EXPECT_NE(line.find("Mapping of the cartridge in slot 2: auto (default), flat, bank8"), std::string::npos) << line;
    EXPECT_EQ(line.find("FILE"), std::string::npos) << line;
    Parsed version = parse({"--version"});
    EXPECT_EQ(version.rc, exit_ok);
    EXPECT_EQ(version.text, "kavtro " KAVTRO_VERSION "\n");
}

TEST(CommandLineParse, DataDirFromTheEnvironment) {
    // Both parses must run while the variable is set; the second shows that the option wins over
    // it.
    setenv("KAVTRO_DATA_DIR", "/from/env", 1);
    Parsed p = parse({});
    Parsed q = parse({"--data-dir", "/given"});
    unsetenv("KAVTRO_DATA_DIR");
    EXPECT_EQ(p.cl.data_dir, "/from/env");
    EXPECT_EQ(q.cl.data_dir, "/given");
}

TEST(TypeText, EscapesAndLineBreaks) {
    // The strings pass through C++ escaping first: "\\n" is a typed backslash and n, which becomes
    // one carriage return. A real CR LF pair also gives one carriage return, not two.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"10 PRINT 1\\n", "10 PRINT 1\r"},
        {"a\nb", "a\rb"},
        {"a\r\nb", "a\rb"},
        {"c:\\\\x", "c:\\x"},
        {"\\\\n", "\\n"},          // an escaped backslash, then a plain n
        {"\\t\\", "\\t\\"},        // other escapes stay as typed
        {"\xEF\xBD\xB1", "\xB1"},  // half-width katakana A
    };
    for (const Case& c : cases) EXPECT_EQ(decode_type_text(c.in), c.out) << c.in;
}

TEST(MediaKind, ByExtensionWithoutRegardToCase) {
    EXPECT_EQ(media_kind_of("/x/GAME.ROM"), MediaKind::cartridge);
    EXPECT_EQ(media_kind_of("a.bin"), MediaKind::cartridge);
    EXPECT_EQ(media_kind_of("a.60"), MediaKind::cartridge);
    EXPECT_EQ(media_kind_of("tape.Cas"), MediaKind::tape);
    EXPECT_EQ(media_kind_of("t.wav"), MediaKind::tape);
    EXPECT_EQ(media_kind_of("t.mtw"), MediaKind::tape);
    EXPECT_EQ(media_kind_of("notes.txt"), MediaKind::none);
    // The extension needs its dot, and a mere beginning of one, as in ".ro", does not match.
    EXPECT_EQ(media_kind_of("rom"), MediaKind::none);
    EXPECT_EQ(media_kind_of(".ro"), MediaKind::none);
}

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    // A null value removes the variable. The old value is copied before the change because setenv
    // may invalidate the pointer that getenv returned.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Guards on the same name may be stacked: they are destroyed in reverse order, so each puts
    // back what the one before it had set.
    ~EnvVar() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Holds the pointer, not a copy, so the name must outlive the object; string literals do.
    const char* name_;
    // Tells a variable that was unset from one that was set but empty.
    bool had_ = false;
    std::string old_;
};

TEST(ProgramDir, ExplicitPortableAndPerUserDefault) {
    ScratchDir dir;
    std::string error;
    // Drops the trailing slash; the resolved directory must come back with it.
    std::string bare = dir.path().substr(0, dir.path().size() - 1);
    EXPECT_EQ(resolve_program_dir(bare, "/usr/bin/", &error), dir.path());
    // An explicit folder that does not exist is an error, with no fallback to the per-user
    // default.
    EXPECT_EQ(resolve_program_dir(dir.file("missing"), "", &error), "");
    EXPECT_NE(error.find("missing"), std::string::npos);

    // The program's folder, writable or not, is the data directory only
    // when it holds kavtro.ini or BASIC.ROM.
    EnvVar xdg("XDG_DATA_HOME", dir.file("xdg").c_str());
    ScratchDir exe;
    EXPECT_EQ(resolve_program_dir("", exe.path(), &error), dir.file("xdg/kavtro/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("xdg/kavtro")));
    for (const char* marker : {"kavtro.ini", "BASIC.ROM"}) {
        ScratchDir portable;
        write_text(portable.file(marker), "x");
        ASSERT_EQ(chmod(portable.path().c_str(), 0555), 0);
        EXPECT_EQ(resolve_program_dir("", portable.path(), &error), portable.path()) << marker;
        // Deleting a folder's entries needs write permission on it, so this comes before the
        // scratch folder is cleaned up.
        chmod(portable.path().c_str(), 0755);
    }
    std::filesystem::create_directory(exe.file("kavtro.ini"));  // a folder of that name is no marker
    EXPECT_EQ(resolve_program_dir("", exe.path(), &error), dir.file("xdg/kavtro/"));

    // Without XDG_DATA_HOME (or with a relative one): ~/.local/share/kavtro/.
    EnvVar relative("XDG_DATA_HOME", "relative");
    EnvVar home("HOME", dir.file("home").c_str());
    EXPECT_EQ(resolve_program_dir("", "", &error), dir.file("home/.local/share/kavtro/"));
    EnvVar no_home("HOME", nullptr);
    EXPECT_EQ(resolve_program_dir("", "", &error), "");
    EXPECT_NE(error.find("HOME"), std::string::npos);
}

// A build tree that holds the user's files gets the note; an installed or
// portable folder, or a build tree without such files, none.
TEST(ProgramDir, NoteForFilesInTheBuildFolder) {
    ScratchDir root;
    EnvVar xdg("XDG_DATA_HOME", root.file("xdg").c_str());
    const std::string target = root.file("xdg/kavtro/");
    std::filesystem::create_directories(root.file("build/src/host"));
    const std::string exe = root.file("build/src/host/");
    EXPECT_EQ(old_place_note(exe, target), "");  // no cache: not a build tree
    // The cache lies two levels above the program's folder, so the search has to climb through the
    // parents.
    write_text(root.file("build/CMakeCache.txt"), "");
    EXPECT_EQ(old_place_note(exe, target), "");  // nothing of the user's there
    write_text(exe + "kavtro", "program");
    write_text(exe + "cmake_install.cmake", "");
    EXPECT_EQ(old_place_note(exe, target), "");
    write_text(exe + "RP5C01.BIN", "clock");
    EXPECT_EQ(old_place_note(exe, target), "Data: files of an older start are in " + exe +
                                               "; the data directory is now " + target + " (move them there)");
    // Removed so that the saved state alone must bring up the note.
    std::filesystem::remove(exe + "RP5C01.BIN");
    write_text(exe + "game.kst", "state");
    EXPECT_NE(old_place_note(exe, target), "");
    // Still in use (it holds kavtro.ini): the note says make clean deletes it.
    write_text(exe + "kavtro.ini", "");
    // The program's folder is passed as the data directory too, yet the note names target, which
    // can then come only from XDG_DATA_HOME as set above.
    EXPECT_EQ(old_place_note(exe, exe), "Data: your files are in the build folder " + exe +
                                            ", which make clean deletes; move them to " + target + " to keep them");
    EXPECT_EQ(old_place_note("", target), "");
}

TEST(ProgramDir, ExecutableDirEndsWithASlash) {
    std::string dir = executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
