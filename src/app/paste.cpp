/*
 * Converts text into the queue of key codes that a paste types. utf8_to_machine_text reduces UTF-8
 * to single bytes, ASCII and half-width katakana, the ranges in which paste_table has its keys.
 * fill_paste_queue looks the bytes up, turns the table's kana flag into toggle entries and pushes
 * the result into PasteQueue, a ring of fixed capacity.
 */
#include "app/paste.h"

namespace {

constexpr int32_t S = paste_shift_bit;
constexpr int32_t K = paste_kana_bit;

// Negative, so that fill_paste_queue can tell a byte without a key from a real entry with one
// test.
constexpr int32_t no = -1;

// The paste table follows a Japanese keyboard: the double quote is Shift+2,
// the at sign has its own key (0xC0), underscore is Shift+0xE2; a half-width
// katakana 0xA1..0xDF is the key it sits on in kana mode.
// clang-format off
constexpr int32_t paste_table[256] = {
    no, no, no, no, no, no, no, no,  // 00
    no, no, no, no, no, 0x0D, no, no,  // 08
    no, no, no, no, no, no, no, no,  // 10
    no, no, no, no, no, no, no, no,  // 18
    0x20, 0x31 | S, 0x32 | S, 0x33 | S, 0x34 | S, 0x35 | S, 0x36 | S, 0x37 | S,  // 20   !"#$%&'
    0x38 | S, 0x39 | S, 0xBA | S, 0xBB | S, 0xBC, 0xBD, 0xBE, 0xBF,  // 28  ()*+,-./
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,  // 30  01234567
    0x38, 0x39, 0xBA, 0xBB, 0xBC | S, 0xBD | S, 0xBE | S, 0xBF | S,  // 38  89:;<=>?
    0xC0, 0x41 | S, 0x42 | S, 0x43 | S, 0x44 | S, 0x45 | S, 0x46 | S, 0x47 | S,  // 40  @ABCDEFG
    0x48 | S, 0x49 | S, 0x4A | S, 0x4B | S, 0x4C | S, 0x4D | S, 0x4E | S, 0x4F | S,  // 48  HIJKLMNO
    0x50 | S, 0x51 | S, 0x52 | S, 0x53 | S, 0x54 | S, 0x55 | S, 0x56 | S, 0x57 | S,  // 50  PQRSTUVW
    0x58 | S, 0x59 | S, 0x5A | S, 0xDB, 0xDC, 0xDD, 0xDE, 0xE2 | S,  // 58  XYZ[\]^_
    0xC0 | S, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,  // 60  `abcdefg
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // 68  hijklmno
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,  // 70  pqrstuvw
    0x58, 0x59, 0x5A, 0xDB | S, 0xDC | S, 0xDD | S, 0xDE | S, no,  // 78  xyz{|}~
    no, no, no, no, no, no, no, no,  // 80
    no, no, no, no, no, no, no, no,  // 88
    no, no, no, no, no, no, no, no,  // 90
    no, no, no, no, no, no, no, no,  // 98
    no, 0xBE | S | K, 0xDB | S | K, 0xDD | S | K, 0xBC | S | K, 0xBF | S | K, 0x30 | S | K, 0x33 | S | K,  // A0
    0x45 | S | K, 0x34 | S | K, 0x35 | S | K, 0x36 | S | K, 0x37 | S | K, 0x38 | S | K, 0x39 | S | K, 0x5A | S | K,  // A8
    0xDC | K, 0x33 | K, 0x45 | K, 0x34 | K, 0x35 | K, 0x36 | K, 0x54 | K, 0x47 | K,  // B0
    0x48 | K, 0xBA | K, 0x42 | K, 0x58 | K, 0x44 | K, 0x52 | K, 0x50 | K, 0x43 | K,  // B8
    0x51 | K, 0x41 | K, 0x5A | K, 0x57 | K, 0x53 | K, 0x55 | K, 0x49 | K, 0x31 | K,  // C0
    0xBC | K, 0x4B | K, 0x46 | K, 0x56 | K, 0x32 | K, 0xDE | K, 0xBD | K, 0x4A | K,  // C8
    0x4E | K, 0xDD | K, 0xBF | K, 0x4D | K, 0x37 | K, 0x38 | K, 0x39 | K, 0x4F | K,  // D0
    0x4C | K, 0xBE | K, 0xBB | K, 0xE2 | K, 0x30 | K, 0x59 | K, 0xC0 | K, 0xDB | K,  // D8
    no, no, no, no, no, no, no, no,  // E0
    no, no, no, no, no, no, no, no,  // E8
    no, no, no, no, no, no, no, no,  // F0
    no, no, no, no, no, no, no, no,  // F8
};
// clang-format on

}  // namespace

// Gives the raw entry, kana bit included, or -1; a uint8_t index cannot leave the 256 entries.
int32_t paste_table_entry(uint8_t character) { return paste_table[character]; }

PasteQueue::PasteQueue() : entries(new int32_t[capacity]()) {}

// A full ring refuses the new entry and keeps the old ones. count tells full from empty, since the
// two indexes are equal in both cases.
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

// Takes kana mode to be off at the start and queues a toggle back at the end if needed. The bytes
// 0x61, 0xB1, 0x62 queue as 0x41, toggle, 0x33, toggle, 0x42.
void fill_paste_queue(PasteQueue& queue, const std::string& text) {
    queue.clear();
    bool kana = false;
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == 0) break;
        if ((c >= 0x81 && c <= 0x9F) || c >= 0xE0) {  // Shift-JIS lead byte
            // Skips the second byte too, which may lie in the ASCII range and would otherwise be
            // typed as a character.
            i++;
            continue;
        }
        // Return comes from CR, so CR LF types a single one.
        if (c == 10) continue;
        int32_t entry = paste_table[c];
        // Comes before the kana test, so a byte with no key causes no toggle.
        if (entry < 0) continue;
        bool needs_kana = (entry & paste_kana_bit) != 0;
        if (needs_kana != kana) {
            queue.push(paste_kana_toggle);
            kana = needs_kana;
        }
        // The kana bit is dropped here, as the toggle entries already carry the mode.
        queue.push(entry & (0xFF | paste_shift_bit));
    }
    if (kana) queue.push(paste_kana_toggle);
}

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
        int length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length == 1 || c >= 0xF8 || i + length > n) {  // stray or truncated
            i++;
            continue;
        }
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        uint32_t cp = c & (0x7F >> length);
        bool ok = true;
        for (int k = 1; k < length; k++) {
            uint8_t d = static_cast<uint8_t>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            // Moves on by one byte only, so a character that starts inside the broken sequence is
            // still read.
            i++;
            continue;
        }
        // EF BD B1 decodes to U+FF71 and gives 0x10 + 0xA1 = 0xB1; characters outside this range
        // are dropped.
        if (cp >= 0xFF61 && cp <= 0xFF9F) out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
        i += length;
    }
    return out;
}
