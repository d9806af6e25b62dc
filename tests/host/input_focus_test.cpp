// Modifier keys held when the window loses the keyboard focus: their key-up
// goes to another window, so they must not stay "physically down" here.
#include <gtest/gtest.h>

#include "app/host_input.h"
#include "ground/host_link.h"
#include "host/sdl_input.h"

namespace {

SDL_Event key(bool down, SDL_Scancode code) {
    SDL_Event e{};
    e.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    return e;
}

TEST(InputFocus, ModifiersHeldAtFocusLossAreUpAfterwards) {
    HostLink link;
    SdlInputBackend backend;
    HostInput input{link, backend};
    input.open_host_input("/nonexistent-kavtro-dir/");

    backend.key_event(key(true, SDL_SCANCODE_LALT).key, input);
    backend.key_event(key(true, SDL_SCANCODE_LSHIFT).key, input);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    backend.device_event(focus);
    input.release_all_keys = true;
    input.poll_host_input();
    EXPECT_FALSE(backend.physical_key_down(0xA4));
    EXPECT_FALSE(backend.physical_key_down(0xA0));

    // Back in the window, the right Alt alone: pressed and released, it
    // leaves neither side held.
    backend.key_event(key(true, SDL_SCANCODE_RALT).key, input);
    EXPECT_EQ(input.key_value(0xA5), 0x80);
    EXPECT_EQ(input.key_value(0xA4), 0);
    backend.key_event(key(false, SDL_SCANCODE_RALT).key, input);
    EXPECT_EQ(input.key_value(0x12), 0);
    EXPECT_EQ(input.key_value(0xA4), 0);
    EXPECT_EQ(input.key_value(0xA5), 0);

    // A paste's Shift is let go fully as well.
    input.start_paste_text("A");
    for (int i = 0; i < 10; ++i) input.poll_host_input();
    EXPECT_FALSE(input.paste_running());
    EXPECT_EQ(input.key_value(0x10), 0);
    EXPECT_EQ(input.key_value(0xA0), 0);
}

}  // namespace
