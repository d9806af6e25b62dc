/*
 * Turns key presses, stick readings and pasted text into the state the emulated machine reads.
 * open_host_input clears that state and loads the remapping; from then on poll_host_input, run
 * once per frame, ages timed presses, samples the sticks and lets paste_step advance last. A paste
 * types through the same press_host_key and release_host_key as the keyboard, so remapping and
 * modifier handling are shared, and both end in the bytes that key() picks.
 */
#include "app/host_input.h"

#include <array>

#include "ground/data_file.h"
#include "ground/host_link.h"

// The middle half of each axis counts as centred. With x 0x8000, y 0x1000, button 0 down and mask
// 0x0F the result is 1 | (1 << 4) = 0x11.
uint32_t joystick_bits(uint32_t x, uint32_t y, uint32_t buttons, uint32_t button_mask) {
    uint32_t bits = 0;
    if (y < 0x3FFF) bits |= 1;
    if (y > 0xBFFF) bits |= 2;
    if (x < 0x3FFF) bits |= 4;
    if (x > 0xBFFF) bits |= 8;
    return bits | ((buttons & button_mask) << 4);
}

namespace {
// The inverse of matrix_key_codes.
constexpr std::array<int8_t, 256> make_positions() {
    std::array<int8_t, 256> positions{};
    // -1 marks codes without a position, because 0 is a real one. Code 0x41 sits at row 2, column
    // 6 and gets 2 * 8 + 6 = 22; the largest position, 87, still fits int8_t.
    for (auto& p : positions) p = -1;
    for (int row = 0; row < 11; ++row)
        for (int column = 0; column < 8; ++column)
            positions[matrix_key_codes[row][column]] = static_cast<int8_t>(row * HostLink::key_matrix_columns + column);
    return positions;
}
constexpr std::array<int8_t, 256> code_positions = make_positions();
}  // namespace

int matrix_position_of(uint8_t code) { return code_positions[code]; }

std::atomic<uint8_t>& HostInput::key(uint8_t code) {
    const int position = code_positions[code];
    return position < 0 ? other_keys[code] : link.key_matrix[position];
}

HostInput::HostInput(HostLink& link_, InputBackend& backend_) : link(link_), backend(backend_) {
    for (int i = 0; i < 256; i++) keycode_map[i] = static_cast<uint8_t>(i);
}

void HostInput::open_host_input(const std::string& program_dir) {
    for (auto& k : link.key_matrix) k.store(0, std::memory_order_relaxed);
    for (auto& k : other_keys) k.store(0, std::memory_order_relaxed);
    link.joy_state[0] = link.joy_state[1] = 0;
    release_all_keys = false;
    joystick_count = backend.joystick_count();
    for (int id = 0; id < 2; id++) joy_button_mask[id] = backend.joystick_button_mask(id);

    for (int i = 0; i < 256; i++) keycode_map[i] = static_cast<uint8_t>(i);
    // Regular files only: a FIFO of that name must not stall the start, and
    // a directory counts as no file.
    uint8_t record[256];
    const DataFile f = read_data_file(program_dir + "keycode.cfg", record, sizeof record);
    if (f.opened) {
        for (size_t i = 0; i < f.got; i++) keycode_map[i] = record[i];
        if (f.got < sizeof record)
            link.show_status("keycode.cfg: %zu of 256 entries, the rest keep their own codes", f.got);
    }
    paste_queue.clear();
    paste_phase = paste_idle;
    paste_shift = 0;
}

void HostInput::set_key(uint8_t index, uint8_t value) { key(index).store(value, std::memory_order_relaxed); }

void HostInput::clear_held(uint8_t index) { key(index).fetch_and(0x7F, std::memory_order_relaxed); }

void HostInput::press_modifier(uint8_t generic, uint8_t left, uint8_t right) {
    if (backend.physical_key_down(left)) set_key(left, 0x80);
    if (backend.physical_key_down(right)) set_key(right, 0x80);
    // Neither side is recorded when, for example, a paste types Shift with no physical key down;
    // the left one then stands in for it.
    if (key_value(left) == 0 && key_value(right) == 0) set_key(left, 0x80);
    set_key(generic, 0x80);
}

void HostInput::release_modifier(uint8_t generic, uint8_t left, uint8_t right) {
    if (!backend.physical_key_down(left)) clear_held(left);
    if (!backend.physical_key_down(right)) clear_held(right);
    clear_held(generic);
}

void HostInput::press_host_key(uint8_t vk) {
    switch (vk) {
    case vk::shift: press_modifier(vk::shift, vk::left_shift, vk::right_shift); break;
    case vk::control: press_modifier(vk::control, vk::left_control, vk::right_control); break;
    case vk::alt: press_modifier(vk::alt, vk::left_alt, vk::right_alt); break;
    // Alphanumeric, kana and half/full-width keys of a Japanese keyboard report
    // no key-up of their own: they become timed presses of Caps, Kana, Kanji.
    case vk::alphanumeric: set_key(keycode_map[vk::caps], 3); break;
    case vk::katakana: set_key(keycode_map[vk::kana], 3); break;
    case vk::half_width:
    case vk::full_width: set_key(keycode_map[vk::kanji], 3); break;
    default: set_key(keycode_map[vk], 0x80); break;
    }
}

void HostInput::release_host_key(uint8_t vk) {
    switch (vk) {
    case vk::shift: release_modifier(vk::shift, vk::left_shift, vk::right_shift); break;
    case vk::control: release_modifier(vk::control, vk::left_control, vk::right_control); break;
    case vk::alt: release_modifier(vk::alt, vk::left_alt, vk::right_alt); break;
    // Only the held bit goes, so a timed press begun by press_host_key still counts down to its
    // end.
    default: clear_held(keycode_map[vk]); break;
    }
}

void HostInput::poll_host_input() {
    // Letting go of keys during a paste would cut off the character being typed. The request is
    // cleared below either way, so one raised during a paste is not carried over.
    const bool release = release_all_keys && paste_phase == paste_idle;
    for (int code = 0; code < 256; ++code) {
        std::atomic<uint8_t>& key = this->key(static_cast<uint8_t>(code));
        uint8_t v = key.load(std::memory_order_relaxed);
        if (release) {
            if (v & 0x80) key.fetch_and(0x7F, std::memory_order_relaxed);
        } else if (v & 0x7F) {
            // The debugger console may store a new press meanwhile; it wins.
            uint8_t next = static_cast<uint8_t>((v & 0x80) | ((v & 0x7F) - 1));
            key.compare_exchange_strong(v, next, std::memory_order_relaxed);
        }
    }
    release_all_keys = false;

    for (int id = 0; id < 2; id++) {
        // Cleared before the checks, so a stick that is missing or cannot be read counts as
        // centred without buttons.
        link.joy_state[id] = 0;
        if (id >= joystick_count) continue;
        uint32_t x, y, buttons;
        if (!backend.read_joystick(id, &x, &y, &buttons)) continue;
        link.joy_state[id] = joystick_bits(x, y, buttons, joy_button_mask[id]);
    }

    // Comes after the countdown, so a timed press made by the paste does not lose a frame at once.
    paste_step();
}

// A side the user really holds keeps its bit; the left Shift that press_modifier set for the paste
// is physically up and is cleared.
void HostInput::release_paste_shift() {
    if (!backend.physical_key_down(vk::left_shift)) clear_held(vk::left_shift);
    if (!backend.physical_key_down(vk::right_shift)) clear_held(vk::right_shift);
    if (key_value(vk::shift)) clear_held(vk::shift);
}

// Phases without a case only wait. Shift is settled at 1, the key goes down at 3 and up at 6, and
// the entry is taken at 10, which leads back to 1. After a Return the phase counts on from 11 to
// 30 first.
void HostInput::paste_step() {
    const bool have = !paste_queue.empty();
    switch (paste_phase) {
    case paste_idle: return;
    case paste_set_shift:
        if (have) {
            int32_t shift = paste_queue.front() & paste_shift_bit;
            // Acts only on a change, so Shift stays down across a run of shifted characters.
            if (shift && !paste_shift) press_host_key(vk::shift);
            if (!shift && paste_shift) release_paste_shift();
            paste_shift = shift;
        }
        break;
    case paste_press:
        if (have) press_host_key(static_cast<uint8_t>(paste_queue.front()));
        break;
    case paste_release:
        if (have) release_host_key(static_cast<uint8_t>(paste_queue.front()));
        break;
    case paste_take:
        if (have) {
            int32_t code = paste_queue.front() & 0xFF;
            paste_queue.pop();
            if (code == vk::return_key) {
                paste_phase = paste_after_return;
                return;
            }
        }
        [[fallthrough]];
    case paste_return_done:
        if (!paste_queue.empty()) {
            paste_phase = paste_set_shift;
        } else {
            if (paste_shift) release_paste_shift();
            paste_shift = 0;
            paste_phase = paste_idle;
        }
        return;
    default: break;
    }
    paste_phase++;
}

void HostInput::start_paste() {
    // A running paste stops even when the clipboard has no text.
    stop_paste();
    std::string text;
    if (backend.clipboard_text(&text)) start_paste_text(text);
}

void HostInput::start_paste_text(const std::string& text) {
    stop_paste();
    fill_paste_queue(paste_queue, text);
    // Typing starts with the next poll. With an empty queue the phases pass without effect and end
    // idle at 10.
    paste_phase = paste_set_shift;
    paste_shift = 0;
}

void HostInput::stop_paste() {
    if (paste_shift) release_paste_shift();
    paste_shift = 0;
    paste_phase = paste_idle;
}
