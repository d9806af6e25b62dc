// Host keyboard, joysticks and paste, without the platform.
//
// HostInput turns host key events, joystick readings and pasted text into the
// two arrays of HostLink that the emulated keyboard matrix and joystick ports
// read every frame: key_state (indexed through keycode_map, loaded from
// "keycode.cfg") and joy_state.  Key codes are Windows virtual-key numbers
// throughout (the desktop maps its scan codes onto them).  A paste is a queue
// of key codes typed one character per 10 frames (a Return per 30), holding
// Shift where the character needs it and toggling kana mode with code 0xF2.
#pragma once

#include <cstdint>
#include <string>

#include "app/paste.h"

class HostLink;

// Host key codes the input logic treats apart (Windows virtual-key numbers).
namespace vk {
inline constexpr uint8_t return_key = 0x0D;
inline constexpr uint8_t shift = 0x10;
inline constexpr uint8_t control = 0x11;
inline constexpr uint8_t alt = 0x12;
inline constexpr uint8_t caps = 0x14;
inline constexpr uint8_t kana = 0x15;
inline constexpr uint8_t kanji = 0x19;
inline constexpr uint8_t left_shift = 0xA0;
inline constexpr uint8_t right_shift = 0xA1;
inline constexpr uint8_t left_control = 0xA2;
inline constexpr uint8_t right_control = 0xA3;
inline constexpr uint8_t left_alt = 0xA4;
inline constexpr uint8_t right_alt = 0xA5;
// Keys of a Japanese keyboard that report no key-up of their own.
inline constexpr uint8_t alphanumeric = 0xF0;
inline constexpr uint8_t katakana = 0xF2;
inline constexpr uint8_t half_width = 0xF3;
inline constexpr uint8_t full_width = 0xF4;
}  // namespace vk

// Direction bits and buttons of one stick (axes on 0..0xFFFF, centre
// 0x8000), as the joystick ports read them: bit 0 up, 1 down, 2 left,
// 3 right, the buttons from bit 4.
uint32_t joystick_bits(uint32_t x, uint32_t y, uint32_t buttons, uint32_t button_mask);

// The platform side of input; the default answers are those of a host with no
// keyboard modifiers down, no joystick and no clipboard.
class InputBackend {
public:
    virtual ~InputBackend() = default;
    // Physical state of the left/right modifier keys 0xA0..0xA5.
    virtual bool physical_key_down(uint8_t) { return false; }
    virtual int32_t joystick_count() { return 0; }
    // (1 << buttons) - 1, or 0x0F when the capabilities cannot be read.
    virtual uint32_t joystick_button_mask(int) { return 0x0F; }
    // Axes on 0..0xFFFF; false when the joystick cannot be read.
    virtual bool read_joystick(int, uint32_t* x, uint32_t* y, uint32_t* buttons) {
        *x = *y = 0x8000;
        *buttons = 0;
        return false;
    }
    // Clipboard text in the machine's single-byte code page (see
    // utf8_to_machine_text); false when there is none.
    virtual bool clipboard_text(std::string*) { return false; }
};

class HostInput {
public:
    HostInput(HostLink& link, InputBackend& backend);

    // Clears the arrays, reads the joystick capabilities, loads
    // program_dir + "keycode.cfg" (identity without it; a shorter file keeps
    // the identity for the entries it lacks) and empties the paste queue.
    void open_host_input(const std::string& program_dir);

    void press_host_key(uint8_t vk);
    void release_host_key(uint8_t vk);
    // Start of every frame: timed presses count down, focus loss releases
    // held keys, joysticks are read, the paste takes one step.
    void poll_host_input();

    // Reads the clipboard through the backend and types it.
    void start_paste();
    // Types text (single-byte code page) as a paste.
    void start_paste_text(const std::string& text);
    void stop_paste();
    bool paste_running() const { return paste_phase != paste_idle; }

    uint8_t keycode_map[256];
    bool release_all_keys = false;
    int32_t joystick_count = 0;
    uint32_t joy_button_mask[2] = {0x0F, 0x0F};
    // The frames of one pasted character, counted in paste_phase: Shift set
    // up, the key pressed, released, the entry taken (a Return waits until
    // the thirtieth frame), the next character.
    static constexpr int32_t paste_idle = 0;
    static constexpr int32_t paste_set_shift = 1;
    static constexpr int32_t paste_press = 3;
    static constexpr int32_t paste_release = 6;
    static constexpr int32_t paste_take = 10;
    static constexpr int32_t paste_after_return = 11;
    static constexpr int32_t paste_return_done = 30;

    PasteQueue paste_queue;
    int32_t paste_phase = paste_idle;
    int32_t paste_shift = 0;

private:
    void set_key(uint8_t index, uint8_t value);
    void clear_held(uint8_t index);
    void press_modifier(uint8_t generic, uint8_t left, uint8_t right);
    void release_modifier(uint8_t generic, uint8_t left, uint8_t right);
    void release_paste_shift();
    void paste_step();

    HostLink& link;
    InputBackend& backend;
};
