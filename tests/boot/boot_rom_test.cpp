// The built-in boot ROM, end to end: the headless program runs with an empty
// data directory, so "BASIC.ROM" is missing and slot 0 holds our own ROM.
// What it shows is read back from the screenshot with the ROM's font, what it
// plays from the WAV recording.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_capture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string z80_dir = KAVTRO_Z80_DIR;

// A palette entry (levels 0-7) as a host pixel: 5-bit channels shifted by 3.
constexpr uint32_t host_color(int r, int g, int b) {
    return static_cast<uint32_t>(r * 31 / 7) << 19 | (g * 31 / 7) << 11 | (b * 31 / 7) << 3;
}
// The boot ROM writes white text (entry 15) on its own dark blue (entry 4).
constexpr uint32_t boot_ink = host_color(7, 7, 7);
constexpr uint32_t boot_paper = host_color(1, 1, 4);

// Rows and columns of the title screen's live lines.
constexpr int clock_row = 15, clock_column = 17;
constexpr int cartridge_row = 17;
constexpr int echo_row = 21, echo_column = 1;
constexpr int entered_row = 23, entered_column = 10;

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kavtro-boot-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};

struct RunOptions {
    int frames = 120;
    std::string type;  // passed to --type as it stands
    int type_delay = 0;
    std::string cart1, cart2;
    std::string basic_rom;  // copied into the data directory as "BASIC.ROM"
};

struct Outcome {
    int exit_code = -1;
    std::optional<Picture> picture;
    std::optional<Sound> sound;
    std::time_t started = 0, ended = 0;
};

Outcome run_kavtro(const RunOptions& o) {
    Outcome run;
    ScratchDir scratch;
    if (scratch.path.empty()) return run;
    fs::path data = fs::path(scratch.path) / "data";
    fs::create_directory(data);
    if (!o.basic_rom.empty()) fs::copy_file(o.basic_rom, data / "BASIC.ROM");
    std::string bmp = (fs::path(scratch.path) / "out.bmp").string();
    std::string wav = (fs::path(scratch.path) / "out.wav").string();

    std::vector<std::string> args = {
        KAVTRO_EXE, "--headless", "--frames", std::to_string(o.frames), "--data-dir", data.string(), "--screenshot",
        bmp,        "--wav",      wav};
    if (!o.type.empty()) {
        args.insert(args.end(), {"--type", o.type, "--type-delay", std::to_string(o.type_delay)});
    }
    if (!o.cart1.empty()) args.insert(args.end(), {"--cart1", o.cart1});
    if (!o.cart2.empty()) args.insert(args.end(), {"--cart2", o.cart2});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    run.started = std::time(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.ended = std::time(nullptr);
    run.picture = read_bmp(bmp);
    run.sound = read_wav(wav);
    return run;
}

const Font& boot_font() {
    static const std::optional<Font> font = read_boot_font(z80_dir + "/boot.bin");
    if (!font) ADD_FAILURE() << "cannot read the font from boot.bin";
    static const Font empty{};
    return font ? *font : empty;
}

std::vector<std::string> boot_screen(const Outcome& run) {
    if (!run.picture) return {};
    return read_text_screen(*run.picture, boot_font(), boot_ink, boot_paper);
}

// n characters of the screen from (row, column); empty if outside.
std::string cells(const std::vector<std::string>& screen, int row, int column, size_t n) {
    if (row >= static_cast<int>(screen.size()) || column >= text_columns) return {};
    return screen[row].substr(column, n);
}

// As many characters from (row, column) as `expected` has, to compare with it.
std::string text_at(const std::vector<std::string>& screen, int row, int column, const std::string& expected) {
    return cells(screen, row, column, expected.size());
}

bool screen_contains(const std::vector<std::string>& screen, const std::string& text) {
    for (const auto& row : screen)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

std::string dump(const std::vector<std::string>& screen) {
    std::string s;
    for (const auto& row : screen) s += "|" + row + "|\n";
    return s;
}

// ------------------------------------------------------------------ font

TEST(BootFont, ShapesAreDistinctAndFitTheTextModes) {
    const Font& font = boot_font();
    for (int a = 0; a < Font::count; ++a) {
        int pixels = 0;
        for (uint8_t row : font.glyphs[a]) {
            EXPECT_EQ(row & 0x07, 0) << "code 0x" << std::hex << Font::first + a
                                     << ": the text modes show bits 7-2, bit 2 is the gap";
            pixels += std::popcount(row);
        }
        if (Font::first + a != ' ') {
            EXPECT_GT(pixels, 0) << "code 0x" << std::hex << Font::first + a;
        }
        for (int b = a + 1; b < Font::count; ++b)
            EXPECT_NE(font.glyphs[a], font.glyphs[b])
                << std::hex << "codes 0x" << Font::first + a << " and 0x" << Font::first + b;
    }
}

// ------------------------------------------------------------------ title

class BootTitleScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run = new Outcome(run_kavtro({}));
        screen = new std::vector<std::string>(boot_screen(*run));
    }
    static void TearDownTestSuite() {
        delete run;
        delete screen;
    }
    void SetUp() override {
        ASSERT_EQ(run->exit_code, 0);
        ASSERT_TRUE(run->picture);
        ASSERT_EQ(screen->size(), static_cast<size_t>(text_rows));
    }
    static Outcome* run;
    static std::vector<std::string>* screen;
};
Outcome* BootTitleScreen::run = nullptr;
std::vector<std::string>* BootTitleScreen::screen = nullptr;

TEST_F(BootTitleScreen, NamesTheProgramAndWhereTheRomFilesGo) {
    // Where cartridges come from: the menu and the command line.
    const std::string menu1 = "started:  Cart #1 \x80 Insert  or  --cart1 FILE";
    const std::string menu2 = "Cart #2 \x80 Insert  or  --cart2 FILE";
    EXPECT_EQ(text_at(*screen, 13, 34, menu1), menu1) << dump(*screen);
    EXPECT_EQ(text_at(*screen, 14, 44, menu2), menu2) << dump(*screen);
    EXPECT_EQ(text_at(*screen, 1, 1, "kavtro  -  built-in boot ROM"), "kavtro  -  built-in boot ROM") << dump(*screen);
    EXPECT_TRUE(screen_contains(*screen, "Copy BASIC.ROM and SUB.ROM into the data directory")) << dump(*screen);
    EXPECT_TRUE(screen_contains(*screen, "kavtro --data-dir DIR")) << dump(*screen);
    const std::string none = "Cartridge:      none with an AB header in slot 1 or 2";
    EXPECT_EQ(text_at(*screen, cartridge_row, 1, none), none) << dump(*screen);
}

TEST_F(BootTitleScreen, UsesItsOwnPaletteAndFont) {
    // The border shows the backdrop, the ROM's own entry 4 (the reset
    // palette's entry 4 is a lighter blue).
    EXPECT_EQ(run->picture->at(0, 0), boot_paper);
    EXPECT_EQ(run->picture->at(541, 453), boot_paper);
    for (int r = 0; r < text_rows; ++r)
        EXPECT_EQ((*screen)[r].find(unreadable_cell), std::string::npos)
            << "row " << r << " has a cell that is no character of the font\n"
            << dump(*screen);
}

TEST_F(BootTitleScreen, ClockLineShowsTheHostTime) {
    std::string text = cells(*screen, clock_row, clock_column, 23);
    char day[4] = {};
    std::tm t{};
    ASSERT_EQ(std::sscanf(text.c_str(), "%3s %4d-%2d-%2d %2d:%2d:%2d", day, &t.tm_year, &t.tm_mon, &t.tm_mday,
                          &t.tm_hour, &t.tm_min, &t.tm_sec),
              7)
        << text;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    std::time_t shown = std::mktime(&t);
    // The clock starts from the host's time, re-reads it at its first tick
    // and then counts emulated seconds (120 frames: 2).
    EXPECT_GE(shown, run->started - 1) << text;
    EXPECT_LE(shown, run->ended + 3) << text;
    static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_STREQ(day, names[t.tm_wday]) << text;
}

// ------------------------------------------------------------------ keyboard

TEST(BootKeyboard, EveryPrintableCharacterTypedIsEchoed) {
    // All of 0x20-0x7E, typed as two lines: the first is entered with
    // Return, the second stays on the echo line.
    std::string first, second;
    for (int c = 0x20; c < 0x50; ++c) first += static_cast<char>(c);
    for (int c = 0x50; c < 0x7F; ++c) second += static_cast<char>(c);
    std::string typed;
    for (char c : first + "\n" + second) typed += c == '\\' ? std::string("\\\\") : std::string(1, c);

    RunOptions o;
    o.frames = 20 + 10 * 95 + 30 + 30;
    o.type = typed;
    o.type_delay = 20;
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    auto screen = boot_screen(run);
    ASSERT_EQ(screen.size(), static_cast<size_t>(text_rows));
    EXPECT_EQ(cells(screen, entered_row, entered_column, first.size() + 1), first + " ") << dump(screen);
    EXPECT_EQ(cells(screen, echo_row, echo_column, 2 + second.size()), "> " + second) << dump(screen);
    // Then the cursor (a block, blinking) and nothing more.
    char cursor = screen[echo_row][echo_column + 2 + second.size()];
    EXPECT_TRUE(cursor == '\x7F' || cursor == ' ') << dump(screen);
}

// ------------------------------------------------------------------ sound

TEST(BootSound, StartupTuneBeginsWithA4ThenCSharp5) {
    RunOptions o;
    o.frames = 90;
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_TRUE(run.sound);
    const Sound& s = *run.sound;
    ASSERT_GT(s.rate, 0u);
    size_t start = 0;
    while (start < s.left.size() && std::abs(s.left[start]) < 1000) ++start;
    ASSERT_LT(start, s.rate / 2) << "no tone within the first half second";
    // Notes of 12 and 10 frames; measure inside each, away from the edges.
    EXPECT_NEAR(tone_frequency(s, start, s.rate * 10 / 60), 894886.0 / (8 * 254), 3.0);
    EXPECT_NEAR(tone_frequency(s, start + s.rate * 13 / 60, s.rate * 8 / 60), 894886.0 / (8 * 202), 3.0);
}

TEST(BootSound, EveryKeyPressClicksOnce) {
    // After the tune the machine is silent; "aB c" is four key presses (the
    // Shift for B does not click), each a short pulse of the one-bit output.
    RunOptions o;
    o.frames = 160;
    o.type = "aB c";
    o.type_delay = 90;
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_TRUE(run.sound);
    const Sound& s = *run.sound;
    size_t from = s.rate * 80 / 60;
    ASSERT_GT(s.left.size(), from);
    int pulses = 0;
    size_t longest = 0, length = 0;
    for (size_t i = from; i < s.left.size(); ++i) {
        if (s.left[i] > 4000) {
            if (length++ == 0) ++pulses;
            longest = std::max(longest, length);
        } else {
            length = 0;
        }
    }
    EXPECT_EQ(pulses, 4);
    EXPECT_GT(longest, 0u);
    EXPECT_LT(longest, s.rate / 200) << "the click bit must drop again within 5 ms";
}

// ------------------------------------------------------------------ cartridges

class BootCartridge : public ::testing::TestWithParam<int> {};

TEST_P(BootCartridge, InitOfAnABCartridgeRuns) {
    // The cartridge waits for 30 frame interrupts, then writes its line and
    // turns the border red (palette entry 6).
    std::string cart = z80_dir + "/bootcart_frames.bin";
    RunOptions o;
    o.frames = 90;
    (GetParam() == 1 ? o.cart1 : o.cart2) = cart;
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_TRUE(run.picture);
    uint32_t red = host_color(5, 1, 1);
    EXPECT_EQ(run.picture->at(0, 0), red);
    auto screen = read_text_screen(*run.picture, boot_font(), boot_ink, red);
    ASSERT_EQ(screen.size(), static_cast<size_t>(text_rows));
    EXPECT_EQ(text_at(screen, 12, 30, "cartridge started"), "cartridge started") << dump(screen);
    EXPECT_FALSE(screen_contains(screen, "kavtro")) << dump(screen);
}

INSTANTIATE_TEST_SUITE_P(Slots, BootCartridge, ::testing::Values(1, 2),
                         [](const auto& info) { return "Slot" + std::to_string(info.param); });

TEST(BootCartridgeReturn, LargeCartridgeGetsPagesOneAndTwoThenTheTitleScreen) {
    // 32 KiB, its INIT routine at 0x8000: it runs only if page 2 shows the
    // cartridge as well, and it returns.
    RunOptions o;
    o.frames = 60;
    o.cart2 = z80_dir + "/bootcart_returns.bin";
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    auto screen = boot_screen(run);
    ASSERT_EQ(screen.size(), static_cast<size_t>(text_rows));
    const std::string slot1 = "Cartridge slot 1:  no AB header";
    const std::string slot2 = "Cartridge slot 2:  started; its INIT routine returned to the boot ROM";
    EXPECT_EQ(text_at(screen, cartridge_row, 1, slot1), slot1) << dump(screen);
    EXPECT_EQ(text_at(screen, cartridge_row + 1, 1, slot2), slot2) << dump(screen);
}

// ------------------------------------------------------------------ BASIC.ROM

TEST(BootRomChoice, BasicRomInTheDataDirectoryIsStartedInstead) {
    // The stand-in BASIC.ROM only turns the border to palette entry 12.
    RunOptions o;
    o.frames = 30;
    o.basic_rom = z80_dir + "/bootcheck_basic.bin";
    Outcome run = run_kavtro(o);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_TRUE(run.picture);
    EXPECT_EQ(run.picture->at(0, 0), host_color(1, 4, 1));
    EXPECT_EQ(run.picture->at(271, 227), host_color(1, 4, 1)) << "the display stays off";
}

}  // namespace
