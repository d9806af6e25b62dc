// Full-screen display modes and the start-up screen command.
#pragma once

#include <cstdint>
#include <functional>

// Up to 32 distinct resolutions of at least 640 x 480, sorted by width, then
// height.  Entry i is menu command 41021 + i and WindowMode 8 + i.
struct DisplayModeList {
    static constexpr int32_t capacity = 32;
    int32_t width[capacity] = {};
    int32_t height[capacity] = {};
    int32_t count = 0;

    // Index of (w, h) in the list, or -1.
    int32_t find(int32_t w, int32_t h) const;
};

// Asks `mode_at` for modes 0, 1, 2, ... until it returns false, keeping the
// qualifying ones; an empty result becomes the desktop resolution.
DisplayModeList build_display_mode_list(const std::function<bool(int index, uint32_t& w, uint32_t& h)>& mode_at,
                                        int32_t desktop_width, int32_t desktop_height);

// Screen command posted at start-up for the saved WindowMode; an invalid
// WindowMode is reset to 0 (window x1).
int32_t startup_screen_command(int32_t& window_mode, const DisplayModeList& modes);
