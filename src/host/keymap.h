// Host keyboard to virtual-key numbers.
//
// The host's key codes (keycode.cfg, the paste table, the debugger's "! key")
// are the classic PC virtual-key numbers (0x41 'A', 0x70 F1, 0xBA..0xE2 the
// OEM punctuation keys, ...); HostInput translates them into the machine's
// matrix positions.  The desktop program receives physical key positions as
// USB HID keyboard usages (the numbering SDL's scancodes use), so the table
// below is indexed by usage.  Punctuation keys sit at different positions on
// Japanese and US keyboards and so have one column per layout.
#pragma once

#include <cstdint>

enum class KeyLayout { us, japanese };

// Virtual-key number of a HID usage, 0 when the key has no meaning here.
// Shift, Control and Alt of either side give the generic codes 16, 17, 18.
uint8_t virtual_key_for_usage(uint32_t usage, KeyLayout layout);

// Side of a modifier usage: 0 left, 1 right, -1 not a modifier; `kind` is
// 0 Shift, 1 Control, 2 Alt.
int modifier_side(uint32_t usage, int* kind);

// Joystick axis of -32768..32767 on the 0..0xFFFF range the joystick ports
// read (centre 0x8000).
inline uint32_t joystick_axis_range(int32_t axis) {
    int32_t v = axis + 32768;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

// (1 << buttons) - 1, at most the 28 bits above the four direction bits.
inline uint32_t joystick_button_mask(int buttons) {
    if (buttons <= 0) return 0;
    if (buttons >= 28) return 0x0FFFFFFF;
    return (1u << buttons) - 1;
}
