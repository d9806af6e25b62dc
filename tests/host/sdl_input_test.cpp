// Key events of the SDL window through the key map into the machine's keys.
#include <gtest/gtest.h>

#include "app/host_input.h"
#include "ground/host_link.h"
#include "host/sdl_input.h"

namespace {

// Feeds hand-built SDL key events to the backend and reads the outcome back as one state byte per
// key code. The backend updates the HostInput passed with each event, and the tests query that
// same object, where 0x80 means held and 0 released. Events within a test build on each other, as
// nothing is reset between them.
SDL_KeyboardEvent key(bool down, SDL_Scancode code) {
    SDL_KeyboardEvent e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.keysym.scancode = code;
    return e;
}

struct SdlInputTest : testing::Test {
    HostLink link;
    SdlInputBackend backend;
    // Built from the two members above, so it must stay declared below them: members initialise in
    // declaration order.
    HostInput input{link, backend};
    void SetUp() override { input.open_host_input("/nonexistent-kavtro-dir/"); }
    uint8_t state(int index) { return input.key_value(static_cast<uint8_t>(index)); }
};

TEST_F(SdlInputTest, LettersAndStopKey) {
    backend.layout = KeyLayout::us;
    EXPECT_TRUE(backend.key_event(key(true, SDL_SCANCODE_A), input));
    EXPECT_EQ(state(0x41), 0x80);
    backend.key_event(key(true, SDL_SCANCODE_PAUSE), input);
    EXPECT_EQ(state(0x13), 0x80);
    backend.key_event(key(false, SDL_SCANCODE_A), input);
    EXPECT_EQ(state(0x41), 0);
    EXPECT_FALSE(backend.key_event(key(true, SDL_SCANCODE_MUTE), input));  // no code here
}

TEST_F(SdlInputTest, ModifiersKeepTheirSide) {
    backend.key_event(key(true, SDL_SCANCODE_RSHIFT), input);
    // One press sets two codes, 0x10 for Shift on either side and 0xA1 for the right one.
    EXPECT_EQ(state(0x10), 0x80);
    EXPECT_EQ(state(0xA1), 0x80);
    EXPECT_EQ(state(0xA0), 0);
    backend.key_event(key(true, SDL_SCANCODE_LSHIFT), input);
    EXPECT_EQ(state(0xA0), 0x80);
    // Releasing the left one leaves the right one held.
    backend.key_event(key(false, SDL_SCANCODE_LSHIFT), input);
    EXPECT_EQ(state(0xA0), 0);
    EXPECT_EQ(state(0xA1), 0x80);
    backend.key_event(key(true, SDL_SCANCODE_LALT), input);
    EXPECT_EQ(state(0x12), 0x80);
    EXPECT_EQ(state(0xA4), 0x80);
    EXPECT_TRUE(backend.physical_key_down(0xA4));
    EXPECT_FALSE(backend.physical_key_down(0xA5));
}

TEST_F(SdlInputTest, JapaneseLayoutAndModeKeys) {
    backend.layout = KeyLayout::japanese;
    backend.key_event(key(true, SDL_SCANCODE_LEFTBRACKET), input);  // '@' there
    EXPECT_EQ(state(0xC0), 0x80);
    // The layout replaces the code: 0xDB, the US bracket, must not be pressed as well.
    EXPECT_EQ(state(0xDB), 0);
    // The kana key is a timed press on the Kana code.
    backend.key_event(key(true, SDL_SCANCODE_INTERNATIONAL2), input);
    // A timed press reads 3, not the 0x80 of a held key.
    EXPECT_EQ(state(0x15), 3);
}

}  // namespace
