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
    bool paste_running() const { return paste_phase != 0; }

    uint8_t keycode_map[256];
    bool release_all_keys = false;
    int32_t joystick_count = 0;
    uint32_t joy_button_mask[2] = {0x0F, 0x0F};
    PasteQueue paste_queue;
    int32_t paste_phase = 0;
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
