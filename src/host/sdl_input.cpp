#include "host/sdl_input.h"

SdlInputBackend::SdlInputBackend() {
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    open_joysticks();
    detect_layout();
}

SdlInputBackend::~SdlInputBackend() {
    for (auto& s : sticks)
        if (s) SDL_JoystickClose(s);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// A Japanese keyboard has '@' where a US one has '['.
void SdlInputBackend::detect_layout() {
    layout = SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == SDLK_AT ? KeyLayout::japanese : KeyLayout::us;
}

// Each port keeps its stick while it stays plugged in; a free port takes the
// first stick the other port does not hold.
void SdlInputBackend::open_joysticks() {
    for (auto& s : sticks)
        if (s && !SDL_JoystickGetAttached(s)) {
            SDL_JoystickClose(s);
            s = nullptr;
        }
    for (int id = 0; id < 2; ++id) {
        SDL_Joystick* other = sticks[1 - id];
        for (int index = 0; !sticks[id] && index < SDL_NumJoysticks(); ++index)
            if (!other || SDL_JoystickGetDeviceInstanceID(index) != SDL_JoystickInstanceID(other))
                sticks[id] = SDL_JoystickOpen(index);
    }
}

bool SdlInputBackend::physical_key_down(uint8_t vk) { return vk >= 0xA0 && vk <= 0xA5 && modifier_down[vk - 0xA0]; }

// Both ports are always served, as a driver with two joystick ids would: a
// stick plugged in later is read, an empty port fails its read.
int32_t SdlInputBackend::joystick_count() { return 2; }

uint32_t SdlInputBackend::joystick_button_mask(int id) {
    if (id < 0 || id > 1 || !sticks[id]) return 0x0F;
    int buttons = SDL_JoystickNumButtons(sticks[id]);
    return buttons < 0 ? 0x0F : ::joystick_button_mask(buttons);
}

bool SdlInputBackend::read_joystick(int id, uint32_t* x, uint32_t* y, uint32_t* buttons) {
    *x = *y = 0x8000;
    *buttons = 0;
    if (id < 0 || id > 1 || !sticks[id] || !SDL_JoystickGetAttached(sticks[id])) return false;
    SDL_JoystickUpdate();
    SDL_Joystick* s = sticks[id];
    if (SDL_JoystickNumAxes(s) >= 2) {
        *x = joystick_axis_range(SDL_JoystickGetAxis(s, 0));
        *y = joystick_axis_range(SDL_JoystickGetAxis(s, 1));
    }
    // A hat counts as the stick when the axes rest.
    if (SDL_JoystickNumHats(s) > 0) {
        uint8_t hat = SDL_JoystickGetHat(s, 0);
        if (hat & SDL_HAT_UP) *y = 0;
        if (hat & SDL_HAT_DOWN) *y = 0xFFFF;
        if (hat & SDL_HAT_LEFT) *x = 0;
        if (hat & SDL_HAT_RIGHT) *x = 0xFFFF;
    }
    int n = SDL_JoystickNumButtons(s);
    for (int b = 0; b < n && b < 28; ++b)
        if (SDL_JoystickGetButton(s, b)) *buttons |= 1u << b;
    return true;
}

bool SdlInputBackend::clipboard_text(std::string* text) {
    if (!SDL_HasClipboardText()) return false;
    char* utf8 = SDL_GetClipboardText();
    if (!utf8) return false;
    const std::string machine_text = utf8_to_machine_text(utf8);
    SDL_free(utf8);
    // Lines end in a bare line feed here; the paste types CR and drops LF.
    text->clear();
    for (size_t i = 0; i < machine_text.size(); ++i) {
        if (machine_text[i] == '\n' && (i == 0 || machine_text[i - 1] != '\r')) text->push_back('\r');
        text->push_back(machine_text[i]);
    }
    return true;
}

bool SdlInputBackend::key_event(const SDL_KeyboardEvent& event, HostInput& input) {
    auto usage = static_cast<uint32_t>(event.keysym.scancode);
    bool down = event.type == SDL_KEYDOWN;
    int kind = 0;
    int side = modifier_side(usage, &kind);
    if (side >= 0) modifier_down[kind * 2 + side] = down;
    uint8_t vk = virtual_key_for_usage(usage, layout);
    if (vk == 0) return false;
    if (down) input.press_host_key(vk);
    else input.release_host_key(vk);
    return true;
}

void SdlInputBackend::device_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED: open_joysticks(); break;
    case SDL_KEYMAPCHANGED: detect_layout(); break;
    case SDL_WINDOWEVENT:
        // Keys let go in another window send us no key-up.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            for (bool& down : modifier_down) down = false;
        break;
    default: break;
    }
}
