/*
 * Turns the physical position of a key into the number the rest of the program indexes by, and
 * tells the left modifiers from the right ones. Letters, digits, function keys and keypad digits 1
 * to 9 are computed from runs of consecutive usages. The others are looked up, first in a table
 * with one column per layout and then in one that ignores the layout. Neither function keeps
 * state, so calls may come in any order.
 */
#include "host/keymap.h"

namespace {

// HID usages (USB HID Usage Tables, keyboard page 0x07).
// clang-format off
enum : uint32_t {
    // Runs are named by their ends only, since the lookup computes what lies between. Zero follows
    // nine here but comes before one in the virtual-key numbering, so it has a name and a case of
    // its own.
    u_a = 4, u_z = 29, u_1 = 30, u_9 = 38, u_0 = 39,
    u_return = 40, u_escape = 41, u_backspace = 42, u_tab = 43, u_space = 44,
    u_minus = 45, u_equals = 46, u_leftbracket = 47, u_rightbracket = 48, u_backslash = 49,
    u_nonushash = 50, u_semicolon = 51, u_apostrophe = 52, u_grave = 53, u_comma = 54,
    u_period = 55, u_slash = 56, u_capslock = 57, u_f1 = 58, u_f12 = 69,
    u_printscreen = 70, u_scrolllock = 71, u_pause = 72, u_insert = 73, u_home = 74,
    u_pageup = 75, u_delete = 76, u_end = 77, u_pagedown = 78, u_right = 79,
    u_left = 80, u_down = 81, u_up = 82, u_numlock = 83, u_kp_divide = 84,
    u_kp_multiply = 85, u_kp_minus = 86, u_kp_plus = 87, u_kp_enter = 88, u_kp_1 = 89,
    u_kp_9 = 97, u_kp_0 = 98, u_kp_period = 99, u_nonusbackslash = 100, u_application = 101,
    u_international1 = 135, u_international2 = 136, u_international3 = 137,
    u_international4 = 138, u_international5 = 139,
    u_lang3 = 146, u_lang4 = 147, u_lang5 = 148,
    u_lctrl = 224, u_lshift = 225, u_lalt = 226, u_lgui = 227,
    u_rctrl = 228, u_rshift = 229, u_ralt = 230, u_rgui = 231,
};
// clang-format on

struct Entry {
    uint8_t us;
    uint8_t japanese;
};

// Keys named after their US legends; the Japanese column is what the key at
// the same position is on a Japanese keyboard and the code a PC reports for it
// there (0xBB ';', 0xBA ':', 0xDE '^', 0xC0 '@', 0xDD ']', 0xE2 '_' / "ro",
// 0xDC yen, 0xF0 alphanumeric, 0xF2 kana, 0xF4 half/full width).
constexpr struct {
    // Several usages may share a code, such as u_backslash and u_nonushash, so a code does not
    // lead back to a single key.
    uint32_t usage;
    Entry vk;
} punctuation[] = {
    {u_minus, {0xBD, 0xBD}},          {u_equals, {0xBB, 0xDE}},         {u_leftbracket, {0xDB, 0xC0}},
    {u_rightbracket, {0xDD, 0xDB}},   {u_backslash, {0xDC, 0xDD}},      {u_nonushash, {0xDC, 0xDD}},
    {u_semicolon, {0xBA, 0xBB}},      {u_apostrophe, {0xDE, 0xBA}},     {u_grave, {0xC0, 0xF4}},
    {u_comma, {0xBC, 0xBC}},          {u_period, {0xBE, 0xBE}},         {u_slash, {0xBF, 0xBF}},
    {u_nonusbackslash, {0xE2, 0xE2}}, {u_international1, {0xE2, 0xE2}}, {u_international3, {0xDC, 0xDC}},
    {u_capslock, {0x14, 0xF0}},       {u_international2, {0xF2, 0xF2}}, {u_lang3, {0xF2, 0xF2}},
    {u_lang4, {0xF2, 0xF2}},          {u_lang5, {0xF4, 0xF4}},
};

// Keys whose code does not depend on the layout.
constexpr struct {
    uint32_t usage;
    uint8_t vk;
} fixed[] = {
    {u_return, 0x0D},
    {u_escape, 0x1B},
    {u_backspace, 0x08},
    {u_tab, 0x09},
    {u_space, 0x20},
    {u_printscreen, 0x2C},
    {u_scrolllock, 0x91},
    {u_pause, 0x13},
    {u_insert, 0x2D},
    {u_home, 0x24},
    {u_pageup, 0x21},
    {u_delete, 0x2E},
    {u_end, 0x23},
    {u_pagedown, 0x22},
    {u_right, 0x27},
    {u_left, 0x25},
    {u_down, 0x28},
    {u_up, 0x26},
    {u_numlock, 0x90},
    {u_kp_divide, 0x6F},
    {u_kp_multiply, 0x6A},
    {u_kp_minus, 0x6D},
    {u_kp_plus, 0x6B},
    {u_kp_enter, 0x0D},
    {u_kp_0, 0x60},
    {u_kp_period, 0x6E},
    {u_application, 0x5D},
    {u_international4, 0x1C},
    {u_international5, 0x1D},
    {u_lctrl, 0x11},
    {u_lshift, 0x10},
    {u_lalt, 0x12},
    {u_lgui, 0x5B},
    {u_rctrl, 0x11},
    {u_rshift, 0x10},
    {u_ralt, 0x12},
    {u_rgui, 0x5C},
};

}  // namespace

// No usage is covered by more than one of the ranges and tables, so the order of the tests does
// not affect the result.
uint8_t virtual_key_for_usage(uint32_t usage, KeyLayout layout) {
    // Usage 5 gives 0x41 + 5 - 4 = 0x42, 'B'.
    if (usage >= u_a && usage <= u_z) return static_cast<uint8_t>(0x41 + usage - u_a);
    if (usage >= u_1 && usage <= u_9) return static_cast<uint8_t>(0x31 + usage - u_1);
    if (usage == u_0) return 0x30;
    if (usage >= u_f1 && usage <= u_f12) return static_cast<uint8_t>(0x70 + usage - u_f1);
    if (usage >= u_kp_1 && usage <= u_kp_9) return static_cast<uint8_t>(0x61 + usage - u_kp_1);
    // u_equals gives 0xBB on the US layout and 0xDE on the Japanese one.
    for (const auto& p : punctuation)
        if (p.usage == usage) return layout == KeyLayout::japanese ? p.vk.japanese : p.vk.us;
    for (const auto& f : fixed)
        if (f.usage == usage) return f.vk;
    return 0;
}

// Recovers the side that virtual_key_for_usage drops by giving both sides one code. `kind` is not
// written when the result is -1, so test the result before reading it. The GUI keys also return
// -1.
int modifier_side(uint32_t usage, int* kind) {
    switch (usage) {
    case u_lshift: *kind = 0; return 0;
    case u_rshift: *kind = 0; return 1;
    case u_lctrl: *kind = 1; return 0;
    case u_rctrl: *kind = 1; return 1;
    case u_lalt: *kind = 2; return 0;
    case u_ralt: *kind = 2; return 1;
    default: return -1;
    }
}
