// Paste: pasted text as a queue of key codes.
//
// The queue holds one entry per key to type (a Windows virtual-key code,
// Shift and kana-mode bits); the table maps the machine's single-byte code
// page onto those keys.  HostInput (app/host_input.h) types the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Ring of key codes: bits 0-7 a virtual-key code, bit 8 (0x100) Shift held;
// 0xF2 toggles kana mode.  A push into a full queue is dropped.
class PasteQueue {
public:
    static constexpr int32_t capacity = 65536;
    PasteQueue();
    bool push(int32_t entry);
    bool empty() const { return count == 0; }
    int32_t front() const { return entries[read_index]; }
    void pop();
    void clear() { count = read_index = write_index = 0; }
    int32_t size() const { return count; }
    // The k-th entry from the front.
    int32_t at(int32_t k) const { return entries[(read_index + k) % capacity]; }

private:
    std::unique_ptr<int32_t[]> entries;
    int32_t count = 0;
    int32_t read_index = 0;
    int32_t write_index = 0;
};

constexpr int32_t paste_shift_bit = 0x100;
constexpr int32_t paste_kana_toggle = 0xF2;

// Paste table: character code -> virtual-key code | 0x100 (Shift) |
// 0x200 (kana mode), or -1 for characters that cannot be typed.
constexpr int32_t paste_kana_bit = 0x200;
int32_t paste_table_entry(uint8_t character);

// Fills queue from single-byte text (Shift-JIS lead bytes skip their
// character, line feeds are dropped, kana runs are bracketed by 0xF2).
void fill_paste_queue(PasteQueue& queue, const std::string& text);

// UTF-8 -> the machine's code page: ASCII as is, half-width katakana
// U+FF61..U+FF9F to 0xA1..0xDF, everything else (and malformed bytes) dropped.
std::string utf8_to_machine_text(const std::string& utf8);
