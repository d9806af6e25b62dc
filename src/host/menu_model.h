// The menu bar as data: seven popups of items with ids, labels, separators and
// checked/grayed state, and the rules that bring a popup up to date each time
// it opens.  The ImGui adapter only draws what is here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/display_modes.h"

struct HostConfig;
struct MachineSettings;

struct MenuItem {
    int32_t id = 0;  // 0 for a separator
    std::string label;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    bool radio = false;                  // checked with a bullet, one of a group
    std::vector<MenuItem> submenu = {};  // not empty: the item opens these
    std::string tooltip = {};            // shown while the pointer rests on the item
};

// A path of more than max_chars characters shortened in the middle to fit a
// menu: the first folder, "...", and as much of the end as fits, whole
// folders where they fit ("/home/.../games/x.rom").
std::string shorten_path_middle(const std::string& path, size_t max_chars);
inline constexpr size_t recent_label_chars = 48;

struct Popup {
    std::string title;
    std::vector<MenuItem> items;

    MenuItem* find(int32_t id);
    const MenuItem* find(int32_t id) const;
    void remove(int32_t id);
    void append(MenuItem item);
    // Inserts before the item `before`, or at the end when there is none.
    void insert_before(int32_t before, MenuItem item);
    void enable(int32_t id, bool on);
    void check(int32_t id, bool on);
    // Checks `id` with a bullet and clears every other item first..last
    // (ids in that range, wherever they sit).
    void check_radio(int32_t first, int32_t last, int32_t id);
    // The items of item `id`'s submenu; nullptr when it has none.
    std::vector<MenuItem>* submenu(int32_t id);
};

struct MenuBar {
    static constexpr int32_t popup_count = 8;
    Popup popups[popup_count];
};

// The menu bar as first loaded: "Control", "Cart #1", "Cart #2", "CMT",
// "Screen", "Sound", "Debug", "Disk".  Each cartridge popup has a "Type" submenu
// with the six mapping choices, the slot's current one checked.
MenuBar load_menu_bar();

// What the popups show about the running program.
struct MenuContext {
    bool frontend = false;
    bool paste_running = false;
    bool rewind_available = false;  // the rewind history holds an earlier second
    bool has_debugger = false;      // the CPU reports a debugger
    bool debugger_active = false;
    bool cart_inserted[2] = {false, false};
    int32_t cart_type[2] = {0, 0};    // the slots' type choices, as CartType values
    int32_t cart_scheme[2] = {0, 0};  // the schemes their images took (read while one is inserted)
    bool tape_open = false;
    bool disk_unit = false;  // the machine has the disk drive unit
    bool disk_inserted[2] = {false, false};
    bool video_recording = false;
    bool sound_recording = false;
    bool fullscreen = false;
    int32_t desktop_width = 0;
    int32_t desktop_height = 0;
    const DisplayModeList* modes = nullptr;
};

// The key shown beside a menu item ("F11"), or nullptr.
const char* menu_shortcut(int32_t id);

void refresh_popup_menu(Popup& popup, int32_t position, const MenuContext& context, const HostConfig& config,
                        const MachineSettings& machine);
