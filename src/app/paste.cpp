#include "app/paste.h"

#include <array>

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
    for (auto& e : t) e = -1;
    t[13] = 0x0D;
    t[' '] = 0x20;
    for (int c = '0'; c <= '9'; c++) t[c] = c;
    for (int c = 'A'; c <= 'Z'; c++) t[c] = c | S;
    for (int c = 'a'; c <= 'z'; c++) t[c] = (c - 'a' + 'A');
    const char shifted_digits[] = "!\"#$%&'()";
    for (int i = 0; i < 9; i++) t[static_cast<uint8_t>(shifted_digits[i])] = (0x31 + i) | S;
    t['*'] = 0xBA | S; t['+'] = 0xBB | S; t[','] = 0xBC; t['-'] = 0xBD; t['.'] = 0xBE; t['/'] = 0xBF;
    t[':'] = 0xBA; t[';'] = 0xBB; t['<'] = 0xBC | S; t['='] = 0xBD | S; t['>'] = 0xBE | S; t['?'] = 0xBF | S;
    t[0x40] = 0xC0;
    t['['] = 0xDB; t['\\'] = 0xDC; t[']'] = 0xDD; t['^'] = 0xDE; t['_'] = 0xE2 | S; t['`'] = 0xC0 | S;
    t['{'] = 0xDB | S; t['|'] = 0xDC | S; t['}'] = 0xDD | S; t['~'] = 0xDE | S;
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
            i++;
            continue;
        }
        if (c == 10) continue;
        int32_t entry = paste_table[c];
        if (entry < 0) continue;
        bool needs_kana = (entry & paste_kana_bit) != 0;
        if (needs_kana != kana) {
            queue.push(paste_kana_toggle);
            kana = needs_kana;
        }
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
        uint32_t cp = c & (0x7F >> length);
        bool ok = true;
        for (int k = 1; k < length; k++) {
            uint8_t d = static_cast<uint8_t>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            i++;
            continue;
        }
        if (cp >= 0xFF61 && cp <= 0xFF9F) out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
        i += length;
    }
    return out;
}
