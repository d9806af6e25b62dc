/*
 * Checks how pasted text and host input become key and joystick state, first through the paste
 * functions alone and then through a HostInput. Text turns into queue entries, and calls to
 * poll_host_input play these out as key presses over a number of frames. The fixture joins a
 * scratch directory, a HostLink and a fake backend, so a test sets backend fields or writes
 * keycode.cfg, acts, and reads the result from key values or the link. Time passes only by
 * polling, so the expected values depend on the exact number of polls.
 */
#include "app/paste.h"
#include "app/host_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "frontend_test_util.h"
#include "ground/host_link.h"

namespace {

// Empties the caller's queue, since reading an entry means popping it; the order of the result is
// the order in which the entries would be played.
std::vector<int32_t> drain(PasteQueue& q) {
    std::vector<int32_t> out;
    while (!q.empty()) {
        out.push_back(q.front());
        q.pop();
    }
    return out;
}

std::vector<int32_t> queue_of(const std::string& text) {
    PasteQueue q;
    fill_paste_queue(q, text);
    return drain(q);
}

// An entry holds a key code in its low byte, and 0x100 on top asks for Shift: 'A' is 0x141, Shift
// with key 0x41, while 'z' is the plain key 0x5A.
TEST(PasteTable, CharactersReachTheirKeys) {
    struct Case {
        char c;
        int32_t entry;
    } cases[] = {
        {'A', 0x141}, {'z', 0x5A},  {'0', 0x30},  {' ', 0x20},  {'\r', 0x0D}, {'!', 0x131},
        {')', 0x139}, {'"', 0x132}, {'*', 0x1BA}, {'-', 0xBD},  {':', 0xBA},  {'?', 0x1BF},
        {'@', 0xC0},  {'_', 0x1E2}, {'`', 0x1C0}, {'\\', 0xDC}, {'~', 0x1DE}, {'{', 0x1DB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paste_table_entry(c.c), c.entry) << c.c;
    }
    // -1 stands for a character without a key. Line feed (10) is among them while carriage return
    // (13) has an entry, which agrees with CR LF giving one return in the queue.
    for (int c : {0, 9, 10, 27, 0x7F, 0x80, 0xA0, 0xE0, 0xFF}) EXPECT_EQ(paste_table_entry(c), -1) << c;
    // Half-width kana: the first and last of each row.
    EXPECT_EQ(paste_table_entry(0xA1), 0xBE | paste_shift_bit | paste_kana_bit);
    EXPECT_EQ(paste_table_entry(0xAF), 0x5A | paste_shift_bit | paste_kana_bit);
    EXPECT_EQ(paste_table_entry(0xB1), 0x33 | paste_kana_bit);
    EXPECT_EQ(paste_table_entry(0xCF), 0x4A | paste_kana_bit);
    EXPECT_EQ(paste_table_entry(0xDF), 0xDB | paste_kana_bit);
}

// 'A' gives 0x141 with the Shift bit, 'b' the bare key 0x42, and the two line-end characters a
// single 13.
TEST(PasteQueueFill, CrLfBecomesOneReturn) { EXPECT_EQ(queue_of("Ab\r\n"), (std::vector<int32_t>{0x141, 0x42, 13})); }

// The kana bit of the table does not reach the queue; a 0xF2 entry before and after a run switches
// the mode instead. A run that ends with the text is closed as well, so the machine is not left in
// kana mode.
TEST(PasteQueueFill, KanaRunsAreBracketedByToggles) {
    // "ｶﾅ" then "x" between two kana runs.
    EXPECT_EQ(queue_of("\xB6\xC5"), (std::vector<int32_t>{0xF2, 0x54, 0x55, 0xF2}));
    // Two runs of one kana need four toggles, because the x between them must be typed with kana
    // off.
    EXPECT_EQ(queue_of("\xB1x\xB2"), (std::vector<int32_t>{0xF2, 0x33, 0xF2, 0x58, 0xF2, 0x45, 0xF2}));
}

// The trail byte 0x41 would type a Shift+A of its own if only the lead byte were dropped. The
// literal is split before the b because b is a hex digit and would be read as part of the escape.
TEST(PasteQueueFill, ShiftJisCharactersAreSkipped) {
    // Two double-byte characters, one with a trail byte that is also ASCII.
    EXPECT_EQ(queue_of("a\x82\xA0\x93\x41"
                       "b"),
              (std::vector<int32_t>{0x41, 0x42}));
    // A lead byte at the very end has no trail byte to swallow.
    EXPECT_EQ(queue_of("a\x82"), (std::vector<int32_t>{0x41}));
}

// An 'a' takes one entry, so the text is ten entries too long. The surplus is lost without
// disturbing what is queued, and one pop makes room for one push.
TEST(PasteQueueFill, AFullQueueDropsTheRest) {
    PasteQueue q;
    fill_paste_queue(q, std::string(PasteQueue::capacity + 10, 'a'));
    EXPECT_EQ(q.size(), PasteQueue::capacity);
    EXPECT_FALSE(q.push(1));
    q.pop();
    EXPECT_TRUE(q.push(1));
}

// The result has one byte per character, in the codes the paste table takes: U+FF61 becomes 0xA1
// and U+FF9F becomes 0xDF, both lower by 0xFEC0. Other characters vanish whole, leaving no stray
// bytes behind.
TEST(Utf8ToMachineText, AsciiAndHalfWidthKanaOnly) {
    EXPECT_EQ(utf8_to_machine_text("Hi!\r"), "Hi!\r");
    EXPECT_EQ(utf8_to_machine_text("\xEF\xBD\xA1\xEF\xBE\x9F"), "\xA1\xDF");  // U+FF61, U+FF9F
    EXPECT_EQ(utf8_to_machine_text("a\xC3\xA9"
                                   "b\xE3\x81\x82"
                                   "c"),
              "abc");                                   // é, あ dropped
    EXPECT_EQ(utf8_to_machine_text("a\xEF\xBD"), "a");  // truncated
    EXPECT_EQ(utf8_to_machine_text("\x80\xFF"
                                   "d"),
              "d");  // stray bytes
}

// Stands in for the host's devices. Tests change its fields between calls, and the HostInput sees
// the new values at its next query.
class FakeBackend : public InputBackend {
public:
    bool physical_key_down(uint8_t vk) override { return vk == physical; }
    int32_t joystick_count() override { return count; }
    uint32_t joystick_button_mask(int id) override { return id == 0 ? 0x3 : 0xF; }
    // Reports all eight button bits as pressed, so the results show whether the caller applies
    // joystick_button_mask. The arrays have two places, so id must be 0 or 1.
    bool read_joystick(int id, uint32_t* x, uint32_t* y, uint32_t* b) override {
        *x = jx[id];
        *y = jy[id];
        *b = 0xFF;
        return readable[id];
    }
    bool clipboard_text(std::string* text) override {
        if (!has_clip) return false;
        *text = clip;
        return true;
    }
    uint8_t physical = 0;
    int32_t count = 0;
    uint32_t jx[2] = {0x8000, 0x8000}, jy[2] = {0x8000, 0x8000};
    bool readable[2] = {true, true};
    bool has_clip = false;
    std::string clip;
};

// The member order matters: input is constructed from link and backend, so both must be declared
// before it, and they also outlive it on destruction.
class HostInputTest : public ::testing::Test {
protected:
    HostInputTest() : input(link, backend) { input.open_host_input(dir.path()); }
    uint8_t key(int i) { return input.key_value(static_cast<uint8_t>(i)); }
    ScratchDir dir;
    HostLink link;
    FakeBackend backend;
    HostInput input;
};

// A character takes 10 frames and a return 30. 'A' starts at frame 1 with Shift, its key is down
// in frames 3 to 5, and Shift goes up at frame 11 when 'b' starts. The return starts at frame 21,
// is down in frames 23 to 25, and the paste ends at frame 50.
TEST_F(HostInputTest, PasteTimingShiftAndReturn) {
    input.start_paste_text("Ab\r\n");
    struct Step {
        int frame;
        int index;
        uint8_t value;
    };
    // Frame numbers count poll_host_input calls from 1.
    std::vector<Step> expect = {
        {1, 16, 0x80},  {1, 0xA0, 0x80}, {3, 0x41, 0x80},  {5, 0x41, 0x80}, {6, 0x41, 0x00},  {10, 16, 0x80},
        {11, 16, 0x00}, {11, 0xA0, 0},   {13, 0x42, 0x80}, {16, 0x42, 0},   {23, 0x0D, 0x80}, {26, 0x0D, 0},
    };
    size_t next = 0;
    int frames = 0;
    // The limit of 200 keeps a paste that never finishes from hanging the test.
    while (input.paste_running() && frames < 200) {
        input.poll_host_input();
        frames++;
        // Takes all steps of the present frame, so the list must stay sorted by frame; a step out
        // of order would block those after it and show up in the final check of next.
        for (; next < expect.size() && expect[next].frame == frames; next++) {
            EXPECT_EQ(key(expect[next].index), expect[next].value)
                << "frame " << frames << " index " << expect[next].index;
        }
        if (frames == 2) {
            EXPECT_EQ(key(0x41), 0) << "the key goes down two frames after the Shift step";
        }
    }
    EXPECT_EQ(next, expect.size());
    EXPECT_EQ(frames, 10 + 10 + 30);
    EXPECT_TRUE(input.paste_queue.empty());
    EXPECT_EQ(input.paste_shift, 0);
}

TEST_F(HostInputTest, ShiftIsReleasedWhenThePasteEndsOrStops) {
    input.start_paste_text("A");
    // Ten polls are the whole length of one character. With nothing following, Shift goes up in
    // the tenth itself, not in an eleventh.
    for (int i = 0; i < 10; i++) input.poll_host_input();
    EXPECT_FALSE(input.paste_running());
    EXPECT_EQ(key(16), 0);
    EXPECT_EQ(key(0xA0), 0);

    input.start_paste_text("BC");
    for (int i = 0; i < 4; i++) input.poll_host_input();
    EXPECT_EQ(key(16), 0x80);
    input.stop_paste();
    EXPECT_EQ(key(16), 0);
    EXPECT_EQ(key(0xA0), 0);
    EXPECT_FALSE(input.paste_running());
    // Two entries remain although B's key is already down: an entry stays at the front while it is
    // being played.
    EXPECT_EQ(input.paste_queue.size(), 2) << "the queue keeps its contents until the next paste";
}

// A timed press stores a countdown in place of 0x80. It reads 3 at the third poll, loses one per
// poll and reaches 0 at the sixth. The code 0xF2 shows up at 0x15.
TEST_F(HostInputTest, KanaTogglesAreTimedPressesOfTheKanaKey) {
    input.start_paste_text("\xB1");  // 0xF2, 0x33, 0xF2
    input.poll_host_input();
    input.poll_host_input();
    input.poll_host_input();  // phase 3: press 0xF2
    EXPECT_EQ(key(0x15), 3);
    input.poll_host_input();
    EXPECT_EQ(key(0x15), 2);
    input.poll_host_input();
    input.poll_host_input();
    EXPECT_EQ(key(0x15), 0);
}

TEST_F(HostInputTest, ClipboardPasteAndMissingClipboard) {
    input.start_paste();
    EXPECT_FALSE(input.paste_running());
    backend.has_clip = true;
    backend.clip = "hi";
    input.start_paste();
    EXPECT_TRUE(input.paste_running());
    EXPECT_EQ(input.paste_queue.size(), 2);
}

// The host reports Shift as the generic code 16, so the side is found by asking the backend. A
// release clears only the sides that are no longer physically down.
TEST_F(HostInputTest, ModifiersFollowThePhysicalSide) {
    backend.physical = 0xA1;  // right Shift down
    input.press_host_key(16);
    EXPECT_EQ(key(16), 0x80);
    EXPECT_EQ(key(0xA1), 0x80);
    EXPECT_EQ(key(0xA0), 0);
    input.release_host_key(16);
    EXPECT_EQ(key(16), 0);
    EXPECT_EQ(key(0xA1), 0x80) << "still physically down";
    backend.physical = 0;
    input.release_host_key(16);
    EXPECT_EQ(key(0xA1), 0);

    input.press_host_key(18);  // neither side reported: the left one
    EXPECT_EQ(key(0xA4), 0x80);
    EXPECT_EQ(key(18), 0x80);
}

TEST_F(HostInputTest, FocusLossReleasesHeldKeysButNotTimedPresses) {
    input.press_host_key('X');
    input.press_host_key(0xF3);  // Kanji: timed press of 3 on 0x19
    input.release_all_keys = true;
    input.poll_host_input();
    EXPECT_EQ(key('X'), 0);
    EXPECT_EQ(key(0x19), 3) << "countdowns are left alone at the release";
    input.poll_host_input();
    input.poll_host_input();
    input.poll_host_input();
    EXPECT_EQ(key(0x19), 0);
    EXPECT_FALSE(input.release_all_keys);
}

TEST_F(HostInputTest, JoystickThresholdsAndButtons) {
    backend.count = 2;
    // The fixture opened the input while the count was still 0, so it is opened again with two
    // joysticks.
    input.open_host_input(dir.path());
    struct Case {
        uint32_t x, y, expected;
    } cases[] = {
        {0x8000, 0x3FFF, 0x0}, {0x8000, 0x3FFE, 0x1}, {0x8000, 0xC000, 0x2},
        {0x3FFE, 0x8000, 0x4}, {0xC000, 0x8000, 0x8}, {0xBFFF, 0xBFFF, 0x0},
    };
    for (const Case& c : cases) {
        backend.jx[0] = c.x;
        backend.jy[0] = c.y;
        input.poll_host_input();
        // Directions fill bits 0 to 3 and buttons start at bit 4. For the stick at 0x8000, 0x3FFE
        // this gives 0x1 | 0x30 = 0x31, the 0xFF from the backend being cut to the mask 0x3.
        EXPECT_EQ(link.joy_state[0], c.expected | 0x3 << 4) << std::hex << c.x << "," << c.y;
    }
    EXPECT_EQ(link.joy_state[1], 0xFu << 4);
    backend.readable[1] = false;
    input.poll_host_input();
    EXPECT_EQ(link.joy_state[1], 0u);
    backend.count = 1;
    input.open_host_input(dir.path());
    input.poll_host_input();
    EXPECT_EQ(link.joy_state[1], 0u) << "ids at or above the count are not read";
}

TEST_F(HostInputTest, KeycodeMapRemapsAndShortFilesKeepTheIdentity) {
    std::string map(256, 0);
    for (int i = 0; i < 256; i++) map[i] = static_cast<char>(i);
    map[0x41] = 0x42;
    write_text(dir.file("keycode.cfg"), map);
    input.open_host_input(dir.path());
    input.press_host_key(0x41);
    EXPECT_EQ(key(0x42), 0x80);
    EXPECT_EQ(key(0x41), 0);
    // The machine sees B's matrix position (row 2, column 7), not A's.
    EXPECT_EQ(link.key_matrix[2 * 8 + 7].load(), 0x80);
    EXPECT_EQ(link.key_matrix[2 * 8 + 6].load(), 0);

    // The length is given explicitly, and only codes 0 and 1 are covered by the file; the others
    // map to themselves, and the status text names the file.
    write_text(dir.file("keycode.cfg"), std::string("\x05\x07", 2));
    input.open_host_input(dir.path());
    EXPECT_EQ(input.keycode_map[0], 5);
    EXPECT_EQ(input.keycode_map[1], 7);
    EXPECT_EQ(input.keycode_map[2], 2);
    EXPECT_EQ(input.keycode_map[255], 255);
    EXPECT_NE(std::string(link.status_text).find("keycode.cfg"), std::string::npos);

    // Opening again without the file must bring back the identity, with nothing left of the 5 and
    // 7 loaded before.
    std::filesystem::remove(dir.file("keycode.cfg"));
    input.open_host_input(dir.path());
    for (int i = 0; i < 256; i++) ASSERT_EQ(input.keycode_map[i], i);
}

TEST_F(HostInputTest, HostKeyCodesReachTheirMatrixPositions) {
    struct Case {
        uint8_t code;
        int position;
    } cases[] = {
        {0x30, 0},           // 0
        {0xBB, 1 * 8 + 7},   // OEM plus
        {0x5A, 5 * 8 + 7},   // Z
        {0x13, 7 * 8 + 4},   // Pause: STOP
        {0x27, 8 * 8 + 7},   // Right
        {0x6E, 10 * 8 + 6},  // keypad decimal
        {0x00, 10 * 8 + 7},  // the position no key closes
        {0xA0, -1},          // left Shift: the generic code closes Shift
        {0x5B, -1},          // a key the machine lacks
    };
    for (const Case& c : cases) EXPECT_EQ(matrix_position_of(c.code), c.position) << std::hex << int(c.code);
    // Every position of the 11 rows is closed by exactly one code.
    int seen[128] = {};
    // Counts the codes for each position. This is why 0xA0 must give -1: next to the generic code
    // 16 it would close Shift's position a second time.
    for (int code = 0; code < 256; ++code)
        if (matrix_position_of(static_cast<uint8_t>(code)) >= 0) ++seen[matrix_position_of(static_cast<uint8_t>(code))];
    for (int p = 0; p < 88; ++p) EXPECT_EQ(seen[p], 1) << p;

    // A code without a position keeps its state apart from the matrix.
    input.press_host_key(0x5B);
    EXPECT_EQ(key(0x5B), 0x80);
    for (const auto& k : link.key_matrix) EXPECT_EQ(k.load(), 0);
    input.press_timed_key(0x13, 5);
    EXPECT_EQ(link.key_matrix[7 * 8 + 4].load(), 5);
}

TEST_F(HostInputTest, KeycodeMapThatIsNotARegularFileCountsAsMissing) {
    // A directory opens for reading but yields no bytes: no half-read message.
    // A FIFO without a writer would block an ordinary open for good.
    std::filesystem::create_directory(dir.file("keycode.cfg"));
    // Cleared first, so that any text found after the open was written by that open.
    link.status_text[0] = 0;
    input.open_host_input(dir.path());
    EXPECT_STREQ(link.status_text, "");
    for (int i = 0; i < 256; i++) ASSERT_EQ(input.keycode_map[i], i);

    std::filesystem::remove(dir.file("keycode.cfg"));
    // An assertion, because without the FIFO the open would meet a missing file, which gives the
    // same results and would prove nothing.
    ASSERT_EQ(mkfifo(dir.file("keycode.cfg").c_str(), 0600), 0);
    input.open_host_input(dir.path());
    EXPECT_STREQ(link.status_text, "");
    for (int i = 0; i < 256; i++) ASSERT_EQ(input.keycode_map[i], i);
}

}  // namespace
