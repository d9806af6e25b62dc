// Which key events of the window reach the machine.
//
// While a menu or a dialog has the keyboard, a key pressed goes to it alone,
// and so does everything of that key until it is released: the Return that
// confirms a dialog does not arrive in the machine once the dialog has closed.
// A key the machine already holds is still released there.
#pragma once

#include <bitset>
#include <cstdint>

class KeyRouting {
public:
    static constexpr uint32_t key_count = 512;  // scancodes

    // True when the event goes on to the machine.
    bool to_machine(uint32_t scancode, bool down, bool ui_has_keyboard) {
        if (scancode >= key_count) return !ui_has_keyboard;
        if (down) {
            if (ui_has_keyboard || swallowed[scancode]) {
                if (!held[scancode]) swallowed[scancode] = true;
                return false;
            }
            held[scancode] = true;
            return true;
        }
        bool deliver = held[scancode];
        held[scancode] = false;
        swallowed[scancode] = false;
        return deliver;
    }

private:
    std::bitset<key_count> held;       // pressed in the machine
    std::bitset<key_count> swallowed;  // pressed while the UI had the keyboard
};
