// Host keyboard, joysticks and paste, without the platform.
//
// HostInput turns host key events, joystick readings and pasted text into the
// two arrays of HostLink that the emulated keyboard matrix and joystick ports
// read every frame: key_matrix and joy_state.  Host key codes are Windows
// virtual-key numbers throughout (the desktop maps its scan codes onto them);
// a code goes through keycode_map (loaded from "keycode.cfg") and then
// through matrix_key_codes to the matrix position it closes.  Codes that
// close no position (the left/right modifiers, keys the machine lacks) keep
// their state here.  A paste is a queue
// of key codes typed one character per 10 frames (a Return per 30), holding
// Shift where the character needs it and toggling kana mode with code 0xF2.
#pragma once

#include <atomic>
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

// [row][column]: the (remapped) host key code that closes the machine's key
// matrix position; [10][7] is 0, which no host key sets.
inline constexpr uint8_t matrix_key_codes[11][8] = {
    {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37},  // 0-7
    {0x38, 0x39, 0xBD, 0xDE, 0xDC, 0xC0, 0xDB, 0xBB},  // 8 9 minus OEM7 OEM5 OEM3 OEM4 plus
    {0xBA, 0xDD, 0xBC, 0xBE, 0xBF, 0xE2, 0x41, 0x42},  // OEM1 OEM6 comma period OEM2 OEM102 A B
    {0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A},  // C-J
    {0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52},  // K-R
    {0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A},  // S-Z
    {0x10, 0x11, 0x12, 0x14, 0x15, 0x70, 0x71, 0x72},  // Shift Ctrl Alt Caps Kana F1 F2 F3
    {0x73, 0x74, 0x1B, 0x09, 0x13, 0x08, 0x78, 0x0D},  // F4 F5 Esc Tab Pause BS F9 Enter
    {0x20, 0x24, 0x2D, 0x2E, 0x25, 0x26, 0x28, 0x27},  // Space Home Ins Del Left Up Down Right
    {0x75, 0x76, 0x77, 0x60, 0x61, 0x62, 0x63, 0x64},  // F6 F7 F8 keypad 0-4
    {0x65, 0x66, 0x67, 0x68, 0x69, 0x6D, 0x6E, 0x00},  // keypad 5-9, minus, decimal; none
};

// The matrix position (row * 8 + column) a host key code closes, -1 for none.
int matrix_position_of(uint8_t code);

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

    // The state of a remapped host key code: its matrix position in
    // HostLink::key_matrix, or a byte of our own for a code that closes none.
    // Bit 7 held, bits 0-6 frames a timed press still lasts.
    std::atomic<uint8_t>& key(uint8_t code);
    uint8_t key_value(uint8_t code) { return key(code).load(std::memory_order_relaxed); }
    // A press that lasts `frames` (1..0x7F) frames, as the debugger console's
    // "! key" makes (any thread).
    void press_timed_key(uint8_t code, uint8_t frames) { key(code).store(frames, std::memory_order_relaxed); }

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
    std::atomic<uint8_t> other_keys[256] = {};
};
