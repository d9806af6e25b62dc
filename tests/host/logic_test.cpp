// The desktop program's fixed rules, without a window.
#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "app/frontend.h"
#include "app/host_config.h"
#include "ground/host_link.h"
#include "host/commands.h"
#include "host/display_modes.h"
#include "host/key_routing.h"
#include "host/keymap.h"
#include "host/media_paths.h"
#include "host/menu_model.h"
#include "host/pacing.h"
#include "host/screen_layout.h"
#include "host/sound_stream.h"

namespace {

// Since 17067 is 16 * 1024 + 683, a run of 1024 steps holds 683 steps of 17 ms and 341 of 16 ms.
// The first eight fit a remainder that grows by 683 per step and pays out one extra millisecond at
// 1024: 683 gives 16, 1366 gives 17 and leaves 342, 1025 gives 17 and leaves 1.
TEST(FrameClock, StepsOf16And17SumTo17067PerThousandTwentyFour) {
    FrameClock clock;
    std::vector<uint32_t> first;
    for (int i = 0; i < 8; ++i) first.push_back(clock.step());
    EXPECT_EQ(first, (std::vector<uint32_t>{16, 17, 17, 16, 17, 17, 16, 17}));

    // Any window of 1024 consecutive steps, not only the first.
    FrameClock c2;
    std::deque<uint32_t> window;
    uint64_t sum = 0;
    for (int i = 0; i < 5000; ++i) {
        uint32_t s = c2.step();
        ASSERT_TRUE(s == 16 || s == 17);
        // The remainder has to stay below one whole millisecond, counted in 1024ths. A value
        // outside the range would mean a carry was lost or paid twice.
        ASSERT_GE(c2.pacing_fraction, 0);
        ASSERT_LT(c2.pacing_fraction, 1024);
        window.push_back(s);
        sum += s;
        // The running sum drops the oldest step once a 1025th has come in, so the check below
        // covers every window ending at steps 1023 to 4999 without adding up 1024 values each
        // time.
        if (window.size() > 1024) {
            sum -= window.front();
            window.pop_front();
        }
        if (window.size() == 1024) {
            ASSERT_EQ(sum, 17067u) << "window ending at step " << i;
        }
    }
}

// Stands in for the display's mode enumeration: it is called with a rising index and answers false
// past the end, leaving w and h untouched.
struct ModeSource {
    std::vector<std::pair<uint32_t, uint32_t>> modes;
    int asked = 0;
    bool operator()(int index, uint32_t& w, uint32_t& h) {
        // Asked from index 0 upwards, this is the number of requests made, including the one
        // answered with false.
        asked = index + 1;
        if (index >= static_cast<int>(modes.size())) return false;
        w = modes[index].first;
        h = modes[index].second;
        return true;
    }
};

TEST(DisplayModes, FilteredDeduplicatedSorted) {
    // 640x480 at two depths and two refresh rates, 600x800 too narrow,
    // 1024x768 reported before 800x600, 640x400 too low.
    ModeSource src{{{1024, 768}, {640, 480}, {640, 480}, {600, 800}, {640, 480}, {800, 600}, {640, 400}, {1024, 600}}};
    // Of the eight modes reported, the three 640x480 entries become one, and 600x800 and 640x400
    // are dropped, which leaves four. The order is by width and then by height, so 1024x600 comes
    // before 1024x768 although it was reported last.
    DisplayModeList list = build_display_mode_list(std::ref(src), 1920, 1080);
    ASSERT_EQ(list.count, 4);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < list.count; ++i) got.emplace_back(list.width[i], list.height[i]);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{640, 480}, {800, 600}, {1024, 600}, {1024, 768}}));
}

TEST(DisplayModes, EnumerationStopsAt32AndEmptyFallsBackToDesktop) {
    ModeSource src;
    for (uint32_t i = 0; i < 40; ++i) src.modes.emplace_back(2000 - i, 1000);  // all distinct, descending
    // std::ref makes the builder call this very object. With a copy, the count in `asked` would
    // stay 0 here and the check on it below would tell nothing.
    DisplayModeList list = build_display_mode_list(std::ref(src), 1920, 1080);
    EXPECT_EQ(list.count, 32);
    EXPECT_EQ(src.asked, 32);  // the 33rd is never asked for
    // The first 32 widths reported run from 2000 down to 1969. Sorting turns them round, so the
    // last one accepted stands first.
    EXPECT_EQ(list.width[0], 1969);
    EXPECT_EQ(list.width[31], 2000);

    // The one mode reported is too small and gets filtered out. The desktop size therefore stands
    // in whenever no mode survives the filter, not just when the display reports none.
    ModeSource none{{{320, 200}}};
    DisplayModeList fallback = build_display_mode_list(std::ref(none), 1366, 768);
    ASSERT_EQ(fallback.count, 1);
    EXPECT_EQ(fallback.width[0], 1366);
    EXPECT_EQ(fallback.height[0], 768);
}

// Window modes 0 to 7 are window scales and give 41011 plus the mode; from 8 on they index the
// display mode list and give 41021 plus the index. With one mode in the list 8 is the last valid
// value, so 9 and -1 fall back to 41011.
TEST(DisplayModes, StartupCommandFromWindowMode) {
    DisplayModeList one;
    one.width[0] = 1920;
    one.height[0] = 1080;
    one.count = 1;
    struct Row {
        int32_t mode, command, mode_after;
    } rows[] = {{0, 41011, 0}, {7, 41018, 7}, {8, 41021, 8}, {9, 41011, 0}, {-1, 41011, 0}};
    for (const Row& r : rows) {
        // The mode is passed as a variable because the call also corrects it: after an invalid 9
        // or -1 it reads 0, so the setting agrees with the command that was returned.
        int32_t mode = r.mode;
        EXPECT_EQ(startup_screen_command(mode, one), r.command) << r.mode;
        EXPECT_EQ(mode, r.mode_after) << r.mode;
    }
}

// The picture is 542x454. Dot by dot takes the largest whole multiple that fits and centres it:
// 1920x1080 has room for x2, 1084x908, at x = (1920 - 1084) / 2 = 418 and y = 86, while x3 would
// need 1362 lines.
TEST(Layout, FullScreenStretchTypesAndWindowScale) {
    struct Row {
        int32_t cw, ch, stretch;
        bool windowed;
        // For the aspect rows the height decides the width: 1080 * 542 / 454 is 1289 after
        // rounding down, and (1920 - 1289) / 2 gives 315. In these rows the scales are the
        // enlargement rounded up, so 1289 / 542, about 2.4, becomes 3.
        ScreenLayout expect;
    } rows[] = {
        {640, 480, dot_by_dot, false, {542, 454, 49, 13, 1, 1}},
        {1920, 1080, dot_by_dot, false, {1084, 908, 418, 86, 2, 2}},
        {1920, 1080, stretch_aspect, false, {1289, 1080, 315, 0, 3, 3}},
        {1280, 1024, stretch_aspect, false, {1222, 1024, 29, 0, 3, 3}},
        {1280, 1024, stretch_fill, false, {1280, 1024, 0, 0, 3, 3}},
        {1626, 1362, stretch_aspect, true, {1626, 1362, 0, 0, 3, 3}},  // window x3: aspect ignored
        {542, 454, stretch_fill, true, {542, 454, 0, 0, 1, 1}},
        {1000, 800, 7, false, {542, 454, 229, 173, 1, 1}},  // unknown type lays out dot by dot
    };
    for (const Row& r : rows) {
        ScreenLayout l = compute_layout(r.cw, r.ch, r.stretch, r.windowed);
        // The rows share one set of checks, so the trace puts the client size and stretch type
        // into a failure message.
        SCOPED_TRACE(testing::Message() << r.cw << "x" << r.ch << " type " << r.stretch);
        EXPECT_EQ(l.dest_width, r.expect.dest_width);
        EXPECT_EQ(l.dest_height, r.expect.dest_height);
        EXPECT_EQ(l.dest_x, r.expect.dest_x);
        EXPECT_EQ(l.dest_y, r.expect.dest_y);
        EXPECT_EQ(l.scale_x, r.expect.scale_x);
        EXPECT_EQ(l.scale_y, r.expect.scale_y);
    }
}

// The AMD row is the trap: its name contains "LLVM" although the card draws in hardware, so "LLVM"
// alone must not count as a sign of software drawing. An empty or null name counts as hardware.
TEST(Layout, SoftwareOpenGlDriversAreRecognised) {
    struct Row {
        const char* renderer;
        bool software;
    } rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"", false},
        {nullptr, false},
    };
    for (const Row& r : rows) EXPECT_EQ(is_software_gl(r.renderer), r.software) << (r.renderer ? r.renderer : "(null)");
}

TEST(Recent, MatchIgnoresCaseAndPromotes) {
    RecentList list = {"a", "b", "c"};
    // "B" matches "b" at index 1. That entry moves to the front and takes the new spelling, and
    // "a" shifts down. A case-sensitive match would have given B, a, b, c and pushed "c" to index
    // 3.
    add_recent(list, "B");
    EXPECT_EQ(list[0], "B");
    EXPECT_EQ(list[1], "a");
    EXPECT_EQ(list[2], "c");
    EXPECT_EQ(list[3], "");

    // All eight slots are in use, so a ninth path has to cost the oldest one its place.
    RecentList full = {"1", "2", "3", "4", "5", "6", "7", "8"};
    add_recent(full, "9");
    EXPECT_EQ(full[0], "9");
    EXPECT_EQ(full[1], "1");
    EXPECT_EQ(full[7], "7");  // "8" dropped out

    // The argument is an index, not a path. The list starts with 9, 1, 2, 3 here, so entry 2 is
    // "2"; only the entries ahead of it shift down, and "3" keeps its place.
    promote_recent(full, 2);
    EXPECT_EQ(full[0], "2");
    EXPECT_EQ(full[1], "9");
    EXPECT_EQ(full[2], "1");
    EXPECT_EQ(full[3], "3");
}

TEST(MediaPaths, CommandLineAndDirectories) {
    EXPECT_EQ(command_line_path("\"/my games/a.rom\""), "/my games/a.rom");
    EXPECT_EQ(command_line_path("/my games/a.rom"), "/my games/a.rom");
    // A leading quote removes itself and the last character, whatever that is. Here the final x
    // goes, while the inner quote and the space after it stay in the path.
    EXPECT_EQ(command_line_path("\"/a b.rom\" x"), "/a b.rom\" ");
    // A lone quote is both the first and the last character, so the result must be empty and the
    // length must not drop below zero.
    EXPECT_EQ(command_line_path("\""), "");

    // The trailing slash is kept, so a file name can be appended directly.
    EXPECT_EQ(directory_of("/home/u/games/a.rom"), "/home/u/games/");

    // The filter is a list of patterns split at semicolons, matched without regard to case and
    // against the end of the name: x.bin.txt fails because .bin is not its last extension, and
    // plain "rom" fails because it has no dot.
    EXPECT_TRUE(matches_filter("GAME.ROM", "*.rom;*.bin"));
    EXPECT_TRUE(matches_filter("x.bin", "*.rom;*.bin"));
    EXPECT_FALSE(matches_filter("x.bin.txt", "*.rom;*.bin"));
    EXPECT_FALSE(matches_filter("rom", "*.rom;*.bin"));
    EXPECT_TRUE(matches_filter("notes.txt", "*.*"));
    EXPECT_EQ(full_long_path("/tmp/../tmp/x.rom"), "/tmp/x.rom");
}

// The two settings give a sample rate and a length in sample frames; the queue counts in bytes,
// four to a sample frame, so 4800 frames make 19200 bytes.
TEST(Sound, HalvesFromTheSettings) {
    struct Row {
        int32_t freq, latency, half;
    } rows[] = {{6, 1, 4800}, {3, 3, 3308}};
    for (const Row& r : rows) {
        int32_t f = r.freq, l = r.latency;
        HalfQueue q(static_cast<uint32_t>(half_frames_for(sample_rate_for(f), l)));
        EXPECT_EQ(q.half_bytes, static_cast<uint32_t>(r.half) * 4);
    }

    HalfQueue q(4800);
    EXPECT_EQ(q.half_bytes, 19200u);
    // It starts at 1 so that a call which never wrote to it would show in the comparisons with 0
    // below.
    uint32_t silence = 1;
    // The first call only starts playback, on both halves of silence, so the
    // next calls fetch nothing until one half has played.
    EXPECT_EQ(q.next(0, &silence), HalfQueue::Action::start);
    // Two halves of 19200 bytes each.
    EXPECT_EQ(silence, 38400u);
    EXPECT_EQ(q.next(38400, &silence), HalfQueue::Action::wait);
    // The first argument is the number of bytes still queued. One byte more than a half still
    // waits; exactly 19200 means one half has been played and the next one is due.
    EXPECT_EQ(q.next(19201, &silence), HalfQueue::Action::wait);
    EXPECT_EQ(q.next(19200, &silence), HalfQueue::Action::refill);
    EXPECT_EQ(silence, 0u);
    // Being late but not dry needs no silence: with 100 bytes still queued the refill joins on
    // directly.
    EXPECT_EQ(q.next(100, &silence), HalfQueue::Action::refill);
    EXPECT_EQ(silence, 0u);
    // Run dry (the loop was held up): one half of silence goes before the
    // refill, so one half and not two is fetched on resuming.
    EXPECT_EQ(q.next(0, &silence), HalfQueue::Action::refill);
    EXPECT_EQ(silence, 19200u);
    // The silent half and the refilled half together make 38400 bytes, a full queue, so the next
    // call has nothing to fetch.
    EXPECT_EQ(q.next(38400, &silence), HalfQueue::Action::wait);
    // Silencing keeps the play position: whole sample frames of silence.
    EXPECT_EQ(HalfQueue::silence_in_place_of(25003), 25000u);
}

// Letters are a plain offset, 4 to 0x41 and 29 to 0x5A, but digits are not: usage 39 is the zero,
// which follows the nine and maps back to 0x30. The two layouts differ in punctuation and in usage
// 57. Usages without a key, such as 0 and 250, give 0.
TEST(Keymap, LettersDigitsAndLayouts) {
    struct Row {
        uint32_t usage;
        // Usages 225 and 229 both give 0x10, so the virtual key alone no longer tells left from
        // right. modifier_side, checked below, keeps that difference.
        uint8_t us, jp;
    } rows[] = {
        {4, 0x41, 0x41},   {29, 0x5A, 0x5A},  {30, 0x31, 0x31}, {39, 0x30, 0x30},  {58, 0x70, 0x70},
        {66, 0x78, 0x78},  {98, 0x60, 0x60},  {97, 0x69, 0x69}, {86, 0x6D, 0x6D},  {99, 0x6E, 0x6E},
        {72, 0x13, 0x13},  {40, 0x0D, 0x0D},  {74, 0x24, 0x24}, {73, 0x2D, 0x2D},  {76, 0x2E, 0x2E},
        {82, 0x26, 0x26},  {81, 0x28, 0x28},  {80, 0x25, 0x25}, {79, 0x27, 0x27},  {41, 0x1B, 0x1B},
        {43, 0x09, 0x09},  {42, 0x08, 0x08},  {44, 0x20, 0x20}, {225, 0x10, 0x10}, {229, 0x10, 0x10},
        {224, 0x11, 0x11}, {230, 0x12, 0x12}, {46, 0xBB, 0xDE}, {47, 0xDB, 0xC0},  {48, 0xDD, 0xDB},
        {51, 0xBA, 0xBB},  {52, 0xDE, 0xBA},  {53, 0xC0, 0xF4}, {135, 0xE2, 0xE2}, {137, 0xDC, 0xDC},
        {57, 0x14, 0xF0},  {136, 0xF2, 0xF2}, {0, 0, 0},        {250, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(virtual_key_for_usage(r.usage, KeyLayout::us), r.us) << r.usage;
        EXPECT_EQ(virtual_key_for_usage(r.usage, KeyLayout::japanese), r.jp) << r.usage;
    }
    int kind = -1;
    // The result is the side, 0 or 1, or -1 for a key that is no modifier. The kind is not the
    // usage's offset: 229 has kind 0, in line with its virtual key 0x10, although 224 is the
    // lowest modifier in the table above.
    EXPECT_EQ(modifier_side(229, &kind), 1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(modifier_side(226, &kind), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(modifier_side(4, &kind), -1);
}

// The rows are one continuous story, not separate cases. Each key remembers who got its press, and
// that decides where its release goes: a release kept from the machine would leave A held there,
// and one sent for the confirming Return would be a key the machine never saw pressed.
TEST(KeyRouting, AnOpenMenuOrDialogKeepsItsKeysFromTheMachine) {
    enum : uint32_t { a = 4, ret = 40 };
    struct Row {
        // Keys beyond the remembered range, such as 600, have no history, so they reach the
        // machine exactly when no menu or dialog is open.
        uint32_t key;
        bool down, ui, to_machine;
    } rows[] = {
        {a, true, false, true},                                // A held in the machine
        {ret, true, true, false},                              // Return confirms the dialog
        {a, true, true, false},                                // A repeats while the dialog is open
        {ret, true, false, false},                             // Return still held (repeat) after it closed
        {ret, false, false, false},                            // and released
        {a, false, true, true},                                // A released while the dialog is open
        {ret, true, false, true},                              // a new press reaches the machine again
        {ret, false, false, true},  {a, false, false, false},  // a stray release of a key never pressed
        {600, true, true, false},                              // out of range: by the UI state alone
        {600, true, false, true},
    };
    // A single object serves all the rows; a fresh one for each row would lose the presses that
    // the later rows depend on.
    KeyRouting routing;
    int step = 0;
    for (const Row& r : rows) EXPECT_EQ(routing.to_machine(r.key, r.down, r.ui), r.to_machine) << "step " << step++;
}

// The signed axis is moved up by 32768 into 0 to 0xFFFF. In the direction bits 1 is up, 2 down, 4
// left and 8 right, and the buttons follow from bit 4.
TEST(Joystick, AxesAndButtons) {
    EXPECT_EQ(joystick_axis_range(-32768), 0u);
    EXPECT_EQ(joystick_axis_range(0), 0x8000u);
    EXPECT_EQ(joystick_axis_range(32767), 0xFFFFu);
    EXPECT_EQ(joystick_bits(0x8000, 0x3FFF, 0, 0x0F), 0u);  // neither up nor down
    // The limit for up lies between 0x3FFE, which counts, and 0x3FFF, which does not, so a centred
    // or slightly moved stick gives no direction.
    EXPECT_EQ(joystick_bits(0x8000, 0x3FFE, 0, 0x0F), 1u);
    EXPECT_EQ(joystick_bits(0x8000, 0xC000, 0, 0x0F), 2u);
    EXPECT_EQ(joystick_bits(0, 0x8000, 0, 0x0F), 4u);
    // Three buttons are pressed but the mask for two lets just the lowest two through: 0b11 moved
    // up by four is 0x30, added to the 8 for right.
    EXPECT_EQ(joystick_bits(0xFFFF, 0x8000, 0b111, joystick_button_mask(2)), 8u | 0x30u);
    EXPECT_EQ(joystick_button_mask(0), 0u);
    EXPECT_EQ(joystick_button_mask(4), 0x0Fu);
}

// Fake clock for the main loop: time moves only when the test says so.
struct FakeLoopHost : LoopHost {
    uint32_t now = 1000;
    uint32_t cost_per_frame = 0;  // ms each pass takes to emulate
    int presented = 0;
    uint32_t slept = 0;
    std::vector<std::string> captions;
    uint32_t now_ms() override { return now; }
    // Sleeping is what moves the clock forward, so the pacer sees its own waiting as elapsed time
    // and the test runs without any real delay.
    void sleep_ms(uint32_t ms) override {
        slept += ms;
        now += ms;
    }
    // The result is the number of frames that were shown, and the pacer's fps figure is built from
    // it; a host that returns 0 lowers the figure.
    int refresh_screen() override {
        ++presented;
        return 1;
    }
    void set_caption(const std::string& text) override { captions.push_back(text); }
};

TEST(MainLoop, FastHostPresentsEveryFrameAndShowsFps) {
    FakeLoopHost host;
    HostLink link;
    LoopPacer pacer;
    for (int i = 0; i < 125; ++i) pacer.after_frame(1, false, host, &link);
    EXPECT_EQ(host.presented, 125);
    // Paced at the frame clock: 125 steps = 125 * 17067 / 1024 ms.
    EXPECT_NEAR(static_cast<double>(host.now - 1000), 125 * 17067.0 / 1024, 17.0);
    // A little over two seconds have passed, enough for two captions. ASSERT and not EXPECT,
    // because the lines below index them.
    ASSERT_GE(host.captions.size(), 2u);
    // The first update also counts the very first frame.
    EXPECT_EQ(host.captions[0], "RUVEV UDI2 vizo VOVAD Uvevad Iva - 61 fps (100 %)");
    EXPECT_EQ(host.captions[1], "RUVEV UDI2 vizo VOVAD Uvevad Iva - 60 fps (100 %)");
}

// With 30 ms per frame against a step of 16 or 17 the pacer never catches up. It leaves out ten
// pictures and then presents the eleventh all the same, so the screen keeps moving on a host that
// is too slow. Of the 109 frames after the first, 109 / 11 = 9 are shown.
TEST(MainLoop, SlowHostPresentsOneFrameInEleven) {
    FakeLoopHost host;
    LoopPacer pacer;
    for (int i = 0; i < 110; ++i) {
        host.now += 30;  // each frame takes longer than its step
        // No link is handed over here; after_frame has to work without one.
        pacer.after_frame(1, false, host, nullptr);
    }
    EXPECT_EQ(host.slept, 16u);  // only the first frame, on a fresh deadline, was early
    // The first frame is on time, then every 11th.
    EXPECT_EQ(host.presented, 1 + 109 / 11);
}

// The caption shows the host's message line while there is one; each caption
// update counts a second off the last status message.
TEST(MainLoop, CaptionShowsTheMessageLine) {
    // The pacer asks the host for this line through the virtual function, so the test can change
    // it between captions.
    struct MessageHost : FakeLoopHost {
        std::string line;
        std::string status_line() override { return line; }
    } host;
    HostLink link;
    LoopPacer pacer;
    auto run_seconds = [&](int n) {
        // Sixty steps of about 16.67 ms make one second, and with it one caption update.
        for (int i = 0; i < 60 * n; ++i) pacer.after_frame(1, false, host, &link);
    };
    run_seconds(2);
    link.show_status("CMT: %s", "/t/a.cas");
    host.line = "CMT: /t/a.cas | Reset";
    // Remembers where the next caption will land, so that the first one after the message can be
    // checked by index.
    size_t before = host.captions.size();
    run_seconds(2);
    ASSERT_GE(host.captions.size(), before + 2);
    EXPECT_EQ(host.captions[before], "RUVEV UDI2 vizo VOVAD Uvevad Iva - CMT: /t/a.cas | Reset");
    // Two captions have been written since the message was posted, and the link's count stands at
    // 2.
    EXPECT_EQ(link.status_caption_updates(), 2);
    // With an empty line the caption goes back to the fps figure.
    host.line.clear();
    run_seconds(1);
    EXPECT_NE(host.captions.back().find(" fps ("), std::string::npos);
}

// A recording adds its time to the fps line; during a video recording the
// figure is the emulation's, not the recording's.
TEST(MainLoop, RecordingShowsItsTimeAndTheEmulationRate) {
    struct RecordingHost : FakeLoopHost {
        // A negative value means that nothing is being recorded, and the caption then carries no
        // recording time.
        int32_t seconds = -1;
        bool video = false;
        int refresh_screen() override {
            ++presented;
            return presented % 4 == 0 ? 1 : 0;  // a 15 fps recording
        }
        int32_t recording_seconds() override { return seconds; }
        bool video_recording() override { return video; }
    } host;
    LoopPacer pacer;
    auto run_second = [&] {
        for (int i = 0; i < 60; ++i) pacer.after_frame(1, false, host, nullptr);
    };
    run_second();
    // The first caption counts one frame extra, so the plain figure is read after a second one: 15
    // of 60 frames shown, or 25 %.
    run_second();
    EXPECT_EQ(host.captions.back(), "RUVEV UDI2 vizo VOVAD Uvevad Iva - 15 fps (25 %)");
    host.seconds = 65;
    host.video = true;
    // refresh_screen still reports one frame in four, yet the caption now says 60, because the
    // video flag switches the figure to the frames emulated.
    run_second();
    EXPECT_EQ(host.captions.back(), "RUVEV UDI2 vizo VOVAD Uvevad Iva - 60 fps (100 %) \u25CF REC 1:05");
    // Hours appear only when needed: 65 seconds read 1:05, and 3725 are 3600 + 120 + 5, or
    // 1:02:05.
    EXPECT_EQ(recording_caption(3725), " \u25CF REC 1:02:05");
}

// The true argument lifts the throttle. The pacer then never waits, and the same one-in-eleven
// rule as on a slow host limits the drawing: 1100 / 11 = 100, with a little room for the start.
TEST(FastForward, UnthrottledHostShowsAboutOneFrameInEleven) {
    FakeLoopHost host;
    LoopPacer pacer;
    for (int i = 0; i < 1100; ++i) {
        host.now += 1;  // an unthrottled frame is fast but the deadline does not move
        pacer.after_frame(1, true, host, nullptr);
    }
    EXPECT_NEAR(host.presented, 100, 2);
}

const Popup& popup_of(const MenuBar& bar, const char* title) {
    for (const auto& p : bar.popups)
        if (p.title == title) return p;
    // ADD_FAILURE records the miss but does not leave the function, so a valid reference still has
    // to be returned.
    ADD_FAILURE() << title;
    return bar.popups[0];
}

// Separators are left out, so the expected lists below name commands only and in menu order.
std::vector<int32_t> ids_of(const Popup& p) {
    std::vector<int32_t> ids;
    for (const auto& m : p.items)
        if (!m.separator) ids.push_back(m.id);
    return ids;
}

TEST(Menu, ScreenOnFullHdDesktop) {
    MenuBar bar = load_menu_bar();
    DisplayModeList modes;
    // The list is filled by hand and count set to match; the menu gets a pointer to it, so it has
    // to outlive the context.
    modes.width[0] = 800, modes.height[0] = 600;
    modes.width[1] = 1920, modes.height[1] = 1080;
    modes.count = 2;
    HostConfig config;
    MachineSettings machine;
    // Mode 9 is index 1 in the display mode list, as 8 is the first, so the check belongs on
    // 41022. Stretch type 2 likewise belongs to 41055 + 2 = 41057.
    config.WindowMode = 9;
    config.StretchType = 2;
    MenuContext c;
    c.frontend = true;
    c.desktop_width = 1920;
    c.desktop_height = 1080;
    c.modes = &modes;
    // A reference, as the refresh rewrites the popup inside the bar. The index 4 passed along with
    // it must name the same popup.
    Popup& screen = bar.popups[4];
    ASSERT_EQ(screen.title, "Screen");
    for (int pass = 0; pass < 2; ++pass) {  // a popup reopened shows the same
        refresh_popup_menu(screen, 4, c, config, machine);
        // Only x1 and x2 are offered: x3 would be 1626x1362, higher than the 1080 lines of the
        // desktop. The two entries from 41021 on come from the mode list.
        EXPECT_EQ(ids_of(screen), (std::vector<int32_t>{41001, 41002, 41003, 41004, 41005, 41006, 41011, 41012, 41021,
                                                        41022, 41055, 41056, 41057, 41053, 41054}));
    }
    EXPECT_EQ(screen.find(41012)->label, "Window x2");
    // The scales stay one group: no separator between x1 and x2.
    for (size_t i = 0; i + 1 < screen.items.size(); ++i) {
        if (screen.items[i].id == 41011) {
            EXPECT_EQ(screen.items[i + 1].id, 41012);
        }
    }
    EXPECT_EQ(screen.find(41022)->label, "Fullscreen 1920x1080");
    EXPECT_TRUE(screen.find(41022)->checked && screen.find(41022)->radio);
    EXPECT_FALSE(screen.find(41011)->checked);
    EXPECT_TRUE(screen.find(41057)->checked);
    EXPECT_TRUE(screen.find(41053)->checked);  // UseD3D9 default on
    EXPECT_TRUE(screen.find(41006)->checked);  // Capture as PNG default on
    EXPECT_FALSE(screen.find(41054)->checked);
    EXPECT_TRUE(screen.find(41001)->enabled);
    EXPECT_FALSE(screen.find(41004)->enabled);

    c.fullscreen = true;
    // With both flags set, the fullscreen modes are greyed so the size can't change, and 41002 and
    // 41004 swap: what could be started is greyed, and 41004, greyed before, becomes available.
    c.video_recording = true;
    refresh_popup_menu(screen, 4, c, config, machine);
    EXPECT_FALSE(screen.find(41021)->enabled);
    EXPECT_FALSE(screen.find(41022)->enabled);
    EXPECT_FALSE(screen.find(41002)->enabled);
    EXPECT_TRUE(screen.find(41004)->enabled);
}

TEST(Menu, DebugWindowsCheckedAsSaved) {
    MenuBar bar = load_menu_bar();
    Popup& debug = bar.popups[6];
    ASSERT_EQ(debug.title, "Debug");
    EXPECT_EQ(ids_of(debug), (std::vector<int32_t>{41201, 41202, 41203, 41204}));
    HostConfig config;
    MachineSettings machine;
    // Index 2 belongs to 41201 + 2 = 41203; the other entries must stay unchecked.
    config.DebugWindow[2] = true;
    MenuContext c;
    refresh_popup_menu(debug, 6, c, config, machine);
    EXPECT_FALSE(debug.find(41201)->enabled);  // no machine to look at
    c.frontend = true;
    refresh_popup_menu(debug, 6, c, config, machine);
    EXPECT_TRUE(debug.find(41201)->enabled);
    EXPECT_FALSE(debug.find(41201)->checked);
    EXPECT_TRUE(debug.find(41203)->checked);
    EXPECT_EQ(debug.find(41203)->label, "Video");
}

// The Disk menu: a submenu per drive, greyed without the disk drive unit,
// Eject only with a disk in, the drive's recent disks below.
TEST(Menu, DiskDrivesAndTheirRecentDisks) {
    MenuBar bar = load_menu_bar();
    Popup& disk = bar.popups[7];
    ASSERT_EQ(disk.title, "Disk");
    HostConfig config;
    MachineSettings machine;
    // Only the second drive gets a recent disk, and below only it gets a disk, so an entry that
    // read the wrong drive's state would show at once.
    config.RecentDisk[1][0] = "/games/b.dsk";
    MenuContext c;
    refresh_popup_menu(disk, 7, c, config, machine);
    EXPECT_FALSE(disk.find(cmd::disk_drive_menu[0])->enabled);
    c.disk_unit = true;
    c.disk_inserted[1] = true;
    refresh_popup_menu(disk, 7, c, config, machine);
    for (int drive = 0; drive < 2; ++drive) {
        SCOPED_TRACE(drive);
        EXPECT_TRUE(disk.find(cmd::disk_drive_menu[drive])->enabled);
        // The submenu's items are copied into a nameless popup just to use its find. The copy
        // shows the state at this refresh and does not follow later ones.
        Popup drive_items{"", *disk.submenu(cmd::disk_drive_menu[drive])};
        EXPECT_EQ(drive_items.find(cmd::disk_insert[drive])->label, "Insert...");
        EXPECT_EQ(drive_items.find(cmd::disk_new[drive])->label, "New Blank Disk...");
        EXPECT_EQ(drive_items.find(cmd::disk_eject[drive])->enabled, drive == 1);
        const MenuItem* recent = drive_items.find(cmd::disk_recent[drive]);
        ASSERT_NE(recent, nullptr);
        // An empty list is not left out: its first id carries a greyed "None".
        EXPECT_EQ(recent->label, drive ? "/games/b.dsk" : "None");
        EXPECT_EQ(recent->enabled, drive == 1);
    }
}

TEST(Menu, ControlGrayedRules) {
    MenuBar bar = load_menu_bar();
    Popup& control = bar.popups[0];
    HostConfig config;
    MachineSettings machine;
    // Setting 2 belongs to 40041 + 2 = 40043. The speed comes from the machine's settings, so it
    // is checked even without a front end.
    machine.cpu_speed_setting = 2;
    MenuContext none;  // no front end
    refresh_popup_menu(control, 0, none, config, machine);
    EXPECT_FALSE(control.find(cmd::paste)->enabled);
    EXPECT_FALSE(control.find(cmd::stop_paste)->enabled);
    EXPECT_FALSE(control.find(cmd::debug_main_cpu)->enabled);
    for (int32_t id : {cmd::save_state, cmd::load_state, cmd::quick_save, cmd::quick_load, cmd::rewind})
        EXPECT_FALSE(control.find(id)->enabled) << id;
    EXPECT_TRUE(control.find(cmd::exit)->enabled);
    EXPECT_TRUE(control.find(40043)->checked);
    EXPECT_FALSE(control.find(40041)->checked);

    MenuContext c;
    c.frontend = true;
    // While a paste runs the two entries change places: Paste is greyed, so a second one can't
    // start over the first, and Stop becomes available.
    c.paste_running = true;
    c.has_debugger = true;
    refresh_popup_menu(control, 0, c, config, machine);
    EXPECT_FALSE(control.find(cmd::paste)->enabled);
    EXPECT_TRUE(control.find(cmd::stop_paste)->enabled);
    EXPECT_TRUE(control.find(cmd::quick_save)->enabled);
    EXPECT_TRUE(control.find(cmd::load_state)->enabled);
    EXPECT_FALSE(control.find(cmd::rewind)->enabled);  // no earlier second yet
    EXPECT_STREQ(menu_shortcut(cmd::rewind), "Page Up");
    c.rewind_available = true;
    refresh_popup_menu(control, 0, c, config, machine);
    EXPECT_TRUE(control.find(cmd::rewind)->enabled);
    EXPECT_TRUE(control.find(cmd::debug_main_cpu)->enabled);
    EXPECT_FALSE(control.find(cmd::close_debugger)->enabled);
    // Opening and closing the debugger exclude each other, which needs both flags: one says that a
    // debugger exists, the other that it is running.
    c.debugger_active = true;
    refresh_popup_menu(control, 0, c, config, machine);
    EXPECT_FALSE(control.find(cmd::debug_main_cpu)->enabled);
    EXPECT_TRUE(control.find(cmd::close_debugger)->enabled);
}

// The first folder and the file name stay, and as many folders before the name as fit are kept. At
// 24 characters "/old/games/x.rom" would make 25, so "old" is dropped and 21 remain; at 30 it
// fits.
TEST(Menu, LongRecentPathsAreShortenedInTheMiddle) {
    struct Case {
        const char* path;
        size_t max;
        // In the fourth case even the name is too long. Its front is cut so the end with the
        // extension survives, and the label uses exactly the 24 characters allowed.
        const char* label;
    } cases[] = {
        {"/g/a.rom", 48, "/g/a.rom"},
        {"/home/user/collections/old/games/x.rom", 24, "/home/.../games/x.rom"},
        {"/home/user/collections/old/games/x.rom", 30, "/home/.../old/games/x.rom"},
        {"/home/a/a-name-longer-than-the-room-left.rom", 24, "/home/...e-room-left.rom"},
        {"relative/folder/deep/inside/x.rom", 20, "relative/.../x.rom"},
    };
    for (const Case& c : cases) {
        std::string label = shorten_path_middle(c.path, c.max);
        EXPECT_EQ(label, c.label) << c.path;
        EXPECT_LE(label.size(), c.max) << c.path;
    }

    MenuBar bar = load_menu_bar();
    HostConfig config;
    MachineSettings machine;
    MenuContext c;
    const std::string deep = "/home/user/" + std::string(60, 'd') + "/games/x.rom";
    config.RecentTape[0] = deep;
    refresh_popup_menu(bar.popups[3], 3, c, config, machine);
    const MenuItem* item = bar.popups[3].find(cmd::tape_recent);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->label, "/home/.../games/x.rom");
    // The tooltip carries the full path, since the label no longer tells two files in similar
    // folders apart.
    EXPECT_EQ(item->tooltip, deep);
}

TEST(Menu, RecentListsAndEject) {
    MenuBar bar = load_menu_bar();
    HostConfig config;
    MachineSettings machine;
    MenuContext c;
    c.frontend = true;
    Popup& cart2 = bar.popups[2];
    refresh_popup_menu(cart2, 2, c, config, machine);
    const MenuItem* none = cart2.find(40933);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->label, "None");
    EXPECT_FALSE(none->enabled);
    EXPECT_FALSE(cart2.find(40932)->enabled);

    // Id 40933, the greyed "None" until now, becomes the first real path. The item is looked up
    // again below, as the refresh rebuilt the entries and the earlier pointer may no longer hold.
    config.RecentCart[1][0] = "/g/a.rom";
    config.RecentCart[1][1] = "/g/b.rom";
    c.cart_inserted[1] = true;
    refresh_popup_menu(cart2, 2, c, config, machine);
    EXPECT_EQ(ids_of(cart2), (std::vector<int32_t>{40931, 40932, 40970, 40933, 40934}));
    EXPECT_EQ(cart2.find(40934)->label, "/g/b.rom");
    EXPECT_TRUE(cart2.find(40933)->enabled);
    EXPECT_TRUE(cart2.find(40932)->enabled);

    Popup& tape = bar.popups[3];
    machine.WaveShaper = false;
    // Slots 0 and 1 are empty, so their entries are missing altogether. The id follows the slot
    // and not the position in the menu: slot 2 is 40951 + 2 = 40953 even as the first line.
    config.RecentTape[2] = "/t/c.cas";
    refresh_popup_menu(tape, 3, c, config, machine);
    EXPECT_FALSE(tape.find(cmd::wave_shaper)->checked);
    EXPECT_EQ(tape.find(40953)->label, "/t/c.cas");
    EXPECT_EQ(tape.find(40951), nullptr);
    EXPECT_FALSE(tape.find(cmd::tape_eject)->enabled);

    Popup& sound = bar.popups[5];
    config.Frequency = 3;
    config.Latency = 12;  // out of range: nothing checked
    refresh_popup_menu(sound, 5, c, config, machine);
    EXPECT_TRUE(sound.find(41114)->checked);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(sound.find(41121 + i)->checked);
    EXPECT_EQ(popup_of(bar, "Sound").find(41118)->label, "96000Hz");
}

TEST(Menu, CartridgeTypeSubmenuChecksTheSlotsChoice) {
    MenuBar bar = load_menu_bar();
    HostConfig config;
    MachineSettings machine;
    MenuContext c;
    c.frontend = true;
    // Type 5 on the second slot only. Its ids start at 40971, so the check belongs on 40976, while
    // the first slot stays on its entry for auto, 40961.
    c.cart_type[1] = 5;  // bank8-wave
    for (int slot = 0; slot < 2; ++slot) {
        Popup& cart = bar.popups[1 + slot];
        refresh_popup_menu(cart, 1 + slot, c, config, machine);
        const MenuItem* type = cart.find(cmd::cart_type_menu[slot]);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->label, "Type");
        std::vector<std::string> labels;
        std::vector<int32_t> checked;
        for (const MenuItem& m : type->submenu) {
            labels.push_back(m.label);
            if (m.checked) {
                EXPECT_TRUE(m.radio);
                checked.push_back(m.id);
            }
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"auto", "flat", "bank8", "bank16", "bank8-fixed", "bank8-wave"}));
        // Comparing the whole list also proves that no second entry is checked.
        EXPECT_EQ(checked, (std::vector<int32_t>{slot == 0 ? 40961 : 40976}));
    }
    // A new choice moves the check.
    c.cart_type[0] = 3;
    refresh_popup_menu(bar.popups[1], 1, c, config, machine);
    int checks = 0;
    for (const MenuItem& m : bar.popups[1].find(cmd::cart_type_menu[0])->submenu) {
        checks += m.checked;
        EXPECT_EQ(m.checked, m.id == 40964) << m.label;
    }
    EXPECT_EQ(checks, 1);
}

// The scheme appears in brackets only while auto is chosen and an image is inserted. The third row
// has a scheme but no image, and the fourth has a fixed choice, so both show plain "auto".
TEST(Menu, AutoNamesTheSchemeItChoseForTheImageInTheSlot) {
    MenuBar bar = load_menu_bar();
    HostConfig config;
    MachineSettings machine;
    MenuContext c;
    c.frontend = true;
    struct Row {
        bool inserted;
        CartType choice, scheme;
        const char* label;
    };
    for (const Row& r : {Row{true, CartType::auto_detect, CartType::bank16, "auto (bank16)"},
                         Row{true, CartType::auto_detect, CartType::flat, "auto (flat)"},
                         Row{false, CartType::auto_detect, CartType::flat, "auto"},
                         Row{true, CartType::bank8, CartType::bank8, "auto"}}) {
        c.cart_inserted[1] = r.inserted;
        c.cart_type[1] = static_cast<int32_t>(r.choice);
        c.cart_scheme[1] = static_cast<int32_t>(r.scheme);
        refresh_popup_menu(bar.popups[2], 2, c, config, machine);
        const auto& types = bar.popups[2].find(cmd::cart_type_menu[1])->submenu;
        EXPECT_EQ(types[0].label, r.label);
        EXPECT_EQ(types[0].checked, r.choice == CartType::auto_detect) << r.label;
        // The scheme's name is added to the auto entry alone; the entry for bank16 itself keeps
        // its label.
        EXPECT_EQ(types[3].label, "bank16");
    }
}

}  // namespace

// A saved window place is taken only where the whole window lies on one
// screen; anything else in the key is no place.
TEST(WindowPlace, SavedPlaceMustLieWhollyOnAScreen) {
    // The second screen stands to the right of the first and is lower. The window is 542x473, so
    // 738,551 ends exactly at 1280,1024 and fits, while one pixel further right it would lie
    // across both screens.
    const std::vector<ScreenRect> screens = {{0, 0, 1280, 1024}, {1280, 0, 800, 600}};
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        {"100,200", true}, {"0,0", true}, {"738,551", true}, {"739,551", false},  {"1280,0", true}, {"1281,200", false},
        {"-1,10", false},  {"", false},   {"100", false},    {"100,200x", false}, {"a,b", false},   {"1500,500", false},
    };
    for (const Case& c : cases) {
        // The start values are ones that no accepted case contains, so a call that returned true
        // without writing the place would fail the comparison below.
        int32_t x = -7, y = -7;
        EXPECT_EQ(saved_window_place(c.text, 542, 473, screens, &x, &y), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(std::to_string(x) + "," + std::to_string(y), c.text);
        }
    }
}
