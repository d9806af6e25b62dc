// "Paste" with text put on the SDL clipboard: the desktop backend's reading
// of it, the paste queue and the keys the machine's matrix sees.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <vector>

#include "app/frontend.h"
#include "host/sdl_input.h"
#include "vor2/io.h"
#include "vor2/machine.h"

namespace {

class ClipboardPasteTest : public testing::Test {
protected:
    void SetUp() override {
        // The dummy driver keeps the clipboard in the process; SDL_VIDEODRIVER
        // may name another (x11 under a display).
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        HostParts parts;
        parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
        parts.input = [](FRONTEND&) { return std::unique_ptr<InputBackend>(new SdlInputBackend); };
        frontend = std::make_unique<FRONTEND>("/nonexistent-kavtro-dir/", std::move(parts));
        machine = dynamic_cast<MACHINE*>(&frontend->devices());
        ASSERT_NE(machine, nullptr);
        machine->io->port_write8(0xAB, 0x82);  // PPI: port B in, port C out
    }
    void TearDown() override {
        frontend.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    std::vector<int32_t> queue() {
        // Read out and put back in the same order.
        std::vector<int32_t> out;
        PasteQueue& q = frontend->input().paste_queue;
        for (int32_t n = q.size(); n > 0; --n) {
            out.push_back(q.front());
            q.pop();
        }
        for (int32_t e : out) q.push(e);
        return out;
    }

    // Matrix row as the machine reads it, 0 bits for closed keys.
    uint32_t matrix_row(int row) {
        machine->io->port_write8(0xAA, static_cast<uint32_t>(row));
        return machine->io->port_read8(0xA9);
    }

    std::unique_ptr<FRONTEND> frontend;
    MACHINE* machine = nullptr;
};

TEST_F(ClipboardPasteTest, TextReachesTheQueueAndTheMatrix) {
    // A, b, U+FF61, e acute, U+FF9F, line feed, 1, U+FF60, U+FFA0, a kanji.
    ASSERT_EQ(SDL_SetClipboardText("Ab\xEF\xBD\xA1\xC3\xA9\xEF\xBE\x9F\n1\xEF\xBD\xA0\xEF\xBE\xA0\xE6\xBC\xA2"), 0)
        << SDL_GetError();
    frontend->input().start_paste();
    EXPECT_TRUE(frontend->input().paste_running());
    // Half-width katakana become 0xA1 and 0xDF (their keys in kana mode,
    // bracketed by kana toggles); the line break is a Return; the others
    // are skipped.
    const std::vector<int32_t> want = {0x141, 0x42, 0xF2, 0x1BE, 0xDB, 0xF2, 0x0D, 0x31};
    EXPECT_EQ(queue(), want);

    // Shift decision, then the A key down two frames later.
    for (int i = 0; i < 3; ++i) frontend->run_frame();
    EXPECT_EQ(frontend->input().key_value(0x41), 0x80);
    EXPECT_EQ(matrix_row(2), 0xFFu & ~(1u << 6));  // A
    EXPECT_EQ(matrix_row(6), 0xFFu & ~1u);         // Shift
    // Released three frames later; the next character without Shift.
    for (int i = 0; i < 3; ++i) frontend->run_frame();
    EXPECT_EQ(matrix_row(2), 0xFFu);
    for (int i = 0; i < 7; ++i) frontend->run_frame();
    EXPECT_EQ(matrix_row(2), 0xFFu & ~(1u << 7));  // B
    EXPECT_EQ(matrix_row(6), 0xFFu);
}

TEST_F(ClipboardPasteTest, CarriageReturnLineFeedIsOneReturn) {
    ASSERT_EQ(SDL_SetClipboardText("a\r\nb\rc"), 0);
    frontend->input().start_paste();
    const std::vector<int32_t> want = {0x41, 0x0D, 0x42, 0x0D, 0x43};
    EXPECT_EQ(queue(), want);
}

TEST_F(ClipboardPasteTest, EmptyClipboardPastesNothing) {
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    frontend->input().start_paste();
    EXPECT_FALSE(frontend->input().paste_running());
}

}  // namespace
