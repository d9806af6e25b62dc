// Host keyboard, joysticks and clipboard on SDL.
//
// Key events arrive as SDL scancodes (USB HID usages) and reach the front
// end's HostInput as virtual-key numbers through keymap.h; the physical state
// of the left and right modifiers is tracked here for press_host_key.
#pragma once

#include <SDL.h>

#include "app/host_input.h"
#include "host/keymap.h"

class SdlInputBackend : public InputBackend {
public:
    SdlInputBackend();
    ~SdlInputBackend() override;

    bool physical_key_down(uint8_t vk) override;
    int32_t joystick_count() override;
    uint32_t joystick_button_mask(int id) override;
    bool read_joystick(int id, uint32_t* x, uint32_t* y, uint32_t* buttons) override;
    bool clipboard_text(std::string* text) override;

    // Feeds a key event to `input`; false when the key has no code here.
    bool key_event(const SDL_KeyboardEvent& event, HostInput& input);
    // Joysticks plugged in or out, keyboard layout changed, focus lost.
    void device_event(const SDL_Event& event);

    KeyLayout layout = KeyLayout::us;

private:
    void detect_layout();
    void open_joysticks();

    bool modifier_down[6] = {};  // 0xA0..0xA5
    SDL_Joystick* sticks[2] = {nullptr, nullptr};
};
