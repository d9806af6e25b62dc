/*
 * Turns text into simulated key presses and gathers keyboard and joystick input into link.
 * fill_paste_queue translates text through paste_table into a PasteQueue; while a paste runs,
 * poll_host_input moves paste_step on by one phase per call, pressing keys through the same
 * functions as real ones. A byte of link.key_state has bit 7 set while a key is held, and its low
 * seven bits count a timed press down from poll to poll.
 */
#include "framework/paste.h"

#include <array>

#include "framework/host_link.h"
#include "vor2/data_file.h"

namespace {

constexpr int32_t S = paste_shift_bit;
constexpr int32_t K = paste_kana_bit;

// The paste table follows a Japanese keyboard: the double quote is Shift+2,
// the at sign has its own key (0xC0), underscore is Shift+0xE2.  The kana rows
// give, for each half-width katakana 0xA1..0xDF, the key it sits on in kana
// mode.
constexpr int32_t kana_a1[15] = {0xBE, 0xDB, 0xDD, 0xBC, 0xBF, 0x30, 0x33, 0x45,
                                 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x5A};
constexpr int32_t kana_b0[16] = {0xDC, 0x33, 0x45, 0x34, 0x35, 0x36, 0x54, 0x47,
                                 0x48, 0xBA, 0x42, 0x58, 0x44, 0x52, 0x50, 0x43};
constexpr int32_t kana_c0[16] = {0x51, 0x41, 0x5A, 0x57, 0x53, 0x55, 0x49, 0x31,
                                 0xBC, 0x4B, 0x46, 0x56, 0x32, 0xDE, 0xBD, 0x4A};
constexpr int32_t kana_d0[16] = {0x4E, 0xDD, 0xBF, 0x4D, 0x37, 0x38, 0x39, 0x4F,
                                 0x4C, 0xBE, 0xBB, 0xE2, 0x30, 0x59, 0xC0, 0xDB};

constexpr std::array<int32_t, 256> build_paste_table() {
    std::array<int32_t, 256> t{};
    // -1 marks a character that no key types; fill_paste_queue skips it.
    for (auto& e : t) e = -1;
    t[13] = 0x0D;
    t[' '] = 0x20;
    for (int c = '0'; c <= '9'; c++) t[c] = c;
    for (int c = 'A'; c <= 'Z'; c++) t[c] = c | S;
    // Both cases share one key: 'a' gives 0x41 and 'A' gives 0x41 with Shift.
    for (int c = 'a'; c <= 'z'; c++) t[c] = (c - 'a' + 'A');
    const char shifted_digits[] = "!\"#$%&'()";
    for (int i = 0; i < 9; i++) t[static_cast<uint8_t>(shifted_digits[i])] = (0x31 + i) | S;
    t['*'] = 0xBA | S; t['+'] = 0xBB | S; t[','] = 0xBC; t['-'] = 0xBD; t['.'] = 0xBE; t['/'] = 0xBF;
    t[':'] = 0xBA; t[';'] = 0xBB; t['<'] = 0xBC | S; t['='] = 0xBD | S; t['>'] = 0xBE | S; t['?'] = 0xBF | S;
    t[0x40] = 0xC0;
    t['['] = 0xDB; t['\\'] = 0xDC; t[']'] = 0xDD; t['^'] = 0xDE; t['_'] = 0xE2 | S; t['`'] = 0xC0 | S;
    t['{'] = 0xDB | S; t['|'] = 0xDC | S; t['}'] = 0xDD | S; t['~'] = 0xDE | S;
    // This row needs Shift because its keys are shared with the rows below: 0xA7 is Shift with
    // 0x33, while 0xB1 is 0x33 alone.
    for (int i = 0; i < 15; i++) t[0xA1 + i] = kana_a1[i] | S | K;
    for (int i = 0; i < 16; i++) {
        t[0xB0 + i] = kana_b0[i] | K;
        t[0xC0 + i] = kana_c0[i] | K;
        t[0xD0 + i] = kana_d0[i] | K;
    }
    return t;
}

constexpr std::array<int32_t, 256> paste_table = build_paste_table();

}  // namespace

int32_t paste_table_entry(uint8_t character) { return paste_table[character]; }

PasteQueue::PasteQueue() : entries(new int32_t[capacity]()) {}

// count tells a full ring from an empty one, since both have read_index equal to write_index. A
// full queue refuses the entry and keeps what it holds.
bool PasteQueue::push(int32_t entry) {
    if (count == capacity) return false;
    entries[write_index] = entry;
    write_index = (write_index + 1) % capacity;
    count++;
    return true;
}

void PasteQueue::pop() {
    if (count == 0) return;
    read_index = (read_index + 1) % capacity;
    count--;
}

void fill_paste_queue(PasteQueue& queue, const std::string& text) {
    queue.clear();
    bool kana = false;
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == 0) break;
        if ((c >= 0x81 && c <= 0x9F) || c >= 0xE0) {  // Shift-JIS lead byte
            // The trail byte is skipped too; it may be 0x41, which would otherwise be typed as a
            // letter.
            i++;
            continue;
        }
        // Carriage return is what types Enter, so a CR LF pair gives one press.
        if (c == 10) continue;
        int32_t entry = paste_table[c];
        if (entry < 0) continue;
        bool needs_kana = (entry & paste_kana_bit) != 0;
        // A toggle is queued only where the mode changes: the bytes 0x61 0xB1 0x62 become 0x41,
        // toggle, 0x33, toggle, 0x42.
        if (needs_kana != kana) {
            queue.push(paste_kana_toggle);
            kana = needs_kana;
        }
        queue.push(entry & (0xFF | paste_shift_bit));
    }
    if (kana) queue.push(paste_kana_toggle);
}

// Keeps ASCII and half-width katakana and drops the rest. EF BD B1 decodes to U+FF71, and 0xFF71 -
// 0xFF61 + 0xA1 gives the byte 0xB1.
std::string utf8_to_machine_text(const std::string& utf8) {
    std::string out;
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            i++;
            continue;
        }
        // Continuation bytes 0x80..0xBF get length 1 and count as stray; 0xF8 and above come out
        // as 3, hence their separate test below.
        int length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length == 1 || c >= 0xF8 || i + length > n) {  // stray or truncated
            i++;
            continue;
        }
        uint32_t cp = c & (0x7F >> length);
        bool ok = true;
        for (int k = 1; k < length; k++) {
            uint8_t d = static_cast<uint8_t>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            // Only the lead byte is skipped, so in E3 41 the letter is still read.
            i++;
            continue;
        }
        if (cp >= 0xFF61 && cp <= 0xFF9F) out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
        i += length;
    }
    return out;
}

HostInput::HostInput(HostLink& link_, InputBackend& backend_) : link(link_), backend(backend_) {
    for (int i = 0; i < 256; i++) keycode_map[i] = static_cast<uint8_t>(i);
}

void HostInput::open_host_input(const std::string& program_dir) {
    for (auto& k : link.key_state) k.store(0, std::memory_order_relaxed);
    link.joy_state[0] = link.joy_state[1] = 0;
    release_all_keys = false;
    joystick_count = backend.joystick_count();
    for (int id = 0; id < 2; id++) joy_button_mask[id] = backend.joystick_button_mask(id);

    // Identity first: a short file replaces only the entries it holds.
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
    paste_phase = paste_shift = 0;
}

void HostInput::set_key(uint8_t index, uint8_t value) {
    link.key_state[index].store(value, std::memory_order_relaxed);
}

// Drops the held bit but lets a timed press in the low bits run out.
void HostInput::clear_held(uint8_t index) {
    link.key_state[index].fetch_and(0x7F, std::memory_order_relaxed);
}

void HostInput::press_modifier(uint8_t generic, uint8_t left, uint8_t right) {
    if (backend.physical_key_down(left)) set_key(left, 0x80);
    if (backend.physical_key_down(right)) set_key(right, 0x80);
    // With neither side down, as when a paste presses Shift, the left key stands in.
    if (link.key_state[left].load(std::memory_order_relaxed) == 0 &&
        link.key_state[right].load(std::memory_order_relaxed) == 0)
        set_key(left, 0x80);
    set_key(generic, 0x80);
}

void HostInput::release_modifier(uint8_t generic, uint8_t left, uint8_t right) {
    if (!backend.physical_key_down(left)) clear_held(left);
    if (!backend.physical_key_down(right)) clear_held(right);
    clear_held(generic);
}

void HostInput::press_host_key(uint8_t vk) {
    switch (vk) {
    case 16: press_modifier(16, 0xA0, 0xA1); break;
    case 17: press_modifier(17, 0xA2, 0xA3); break;
    case 18: press_modifier(18, 0xA4, 0xA5); break;
    // Alphanumeric, kana and half/full-width keys of a Japanese keyboard report
    // no key-up of their own: they become timed presses of Caps, Kana, Kanji.
    case 0xF0: set_key(keycode_map[0x14], 3); break;
    // Without bit 7 the 3 runs down to 0 over three polls, so the key lifts by itself.
    case 0xF2: set_key(keycode_map[0x15], 3); break;
    case 0xF3:
    case 0xF4: set_key(keycode_map[0x19], 3); break;
    default: set_key(keycode_map[vk], 0x80); break;
    }
}

void HostInput::release_host_key(uint8_t vk) {
    switch (vk) {
    case 16: release_modifier(16, 0xA0, 0xA1); break;
    case 17: release_modifier(17, 0xA2, 0xA3); break;
    case 18: release_modifier(18, 0xA4, 0xA5); break;
    default: clear_held(keycode_map[vk]); break;
    }
}

void HostInput::poll_host_input() {
    // Keys are not released under a running paste; the request is then dropped, since the flag is
    // cleared either way.
    const bool release = release_all_keys && paste_phase == 0;
    for (auto& key : link.key_state) {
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
        link.joy_state[id] = 0;
        if (id >= joystick_count) continue;
        uint32_t x, y, buttons;
        if (!backend.read_joystick(id, &x, &y, &buttons)) continue;
        uint32_t s = 0;
        if (y < 0x3FFF) s |= 1;
        if (y > 0xBFFF) s |= 2;
        if (x < 0x3FFF) s |= 4;
        if (x > 0xBFFF) s |= 8;
        // Directions take bits 0 to 3 and buttons start at bit 4: x = 0x2000, y = 0x8000 and an
        // unmasked button bit 0 give 4 | 0x10 = 0x14.
        link.joy_state[id] = s | (buttons & joy_button_mask[id]) << 4;
    }

    // Comes last, so a timed press made here is not counted down in the same poll.
    paste_step();
}

void HostInput::release_paste_shift() {
    if (!backend.physical_key_down(0xA0)) clear_held(0xA0);
    if (!backend.physical_key_down(0xA1)) clear_held(0xA1);
    if (link.key_state[16].load(std::memory_order_relaxed)) clear_held(16);
}

// One character takes ten polls: Shift is set in phase 1, the key goes down in 3 and up in 6, and
// phase 10 removes the entry. After Enter, phases 11 to 30 add twenty polls before the next
// character.
void HostInput::paste_step() {
    const bool have = !paste_queue.empty();
    switch (paste_phase) {
    case 0: return;
    case 1:
        if (have) {
            int32_t shift = paste_queue.front() & paste_shift_bit;
            // Shift stays down across a run of shifted characters, and changes two polls ahead of
            // the key.
            if (shift && !paste_shift) press_host_key(16);
            if (!shift && paste_shift) release_paste_shift();
            paste_shift = shift;
        }
        break;
    case 3:
        if (have) press_host_key(static_cast<uint8_t>(paste_queue.front()));
        break;
    case 6:
        if (have) release_host_key(static_cast<uint8_t>(paste_queue.front()));
        break;
    case 10:
        if (have) {
            int32_t code = paste_queue.front() & 0xFF;
            // Removed only now, so that phases 3 and 6 act on the same entry.
            paste_queue.pop();
            if (code == 13) {
                // Returning skips the increment below, so the next poll starts at 11.
                paste_phase = 11;
                return;
            }
        }
        [[fallthrough]];
    case 30:
        if (!paste_queue.empty()) {
            paste_phase = 1;
        } else {
            if (paste_shift) release_paste_shift();
            paste_shift = 0;
            paste_phase = 0;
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
    // Must come before paste_shift is zeroed, or a Shift still down from the old paste would stay
    // down.
    stop_paste();
    fill_paste_queue(paste_queue, text);
    paste_phase = 1;
    paste_shift = 0;
}

// Entries left in the queue stay there; phase 0 keeps paste_step off them and fill_paste_queue
// clears them.
void HostInput::stop_paste() {
    if (paste_shift) release_paste_shift();
    paste_shift = 0;
    paste_phase = 0;
}
