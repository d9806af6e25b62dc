/*
 * Gathers the distinct full-screen resolutions a display reports and maps a saved window mode to
 * the screen command that restores it. The two meet in the list position: a saved mode from 8 up
 * counts into the sorted list, so the list has to be built first.
 */
#include "host/display_modes.h"

#include <utility>

#include "ground/picture.h"
#include "host/commands.h"

int32_t DisplayModeList::find(int32_t w, int32_t h) const {
    for (int32_t i = 0; i < count; ++i)
        if (width[i] == w && height[i] == h) return i;
    return -1;
}

DisplayModeList build_display_mode_list(const std::function<bool(int index, uint32_t& w, uint32_t& h)>& mode_at,
                                        int32_t desktop_width, int32_t desktop_height) {
    DisplayModeList list;
    uint32_t w = 0, h = 0;
    for (int index = 0; list.count < DisplayModeList::capacity && mode_at(index, w, h); ++index) {
        // Skipped modes take no room, so the 32 places go to qualifying modes alone.
        if (w < picture_width || h < picture_height || w < 640 || h < 480) continue;
        if (list.find(static_cast<int32_t>(w), static_cast<int32_t>(h)) >= 0) continue;
        list.width[list.count] = static_cast<int32_t>(w);
        list.height[list.count] = static_cast<int32_t>(h);
        ++list.count;
    }
    for (int32_t i = 0; i + 1 < list.count; ++i) {
        for (int32_t j = i + 1; j < list.count; ++j) {
            if (list.width[i] > list.width[j] || (list.width[i] == list.width[j] && list.height[i] > list.height[j])) {
                std::swap(list.width[i], list.width[j]);
                std::swap(list.height[i], list.height[j]);
            }
        }
    }
    if (list.count == 0) {
        list.width[0] = desktop_width;
        list.height[0] = desktop_height;
        list.count = 1;
    }
    return list;
}

int32_t startup_screen_command(int32_t& window_mode, const DisplayModeList& modes) {
    if (window_mode >= 0 && window_mode <= 7) return cmd::window_x1 + window_mode;
    // Modes 0 to 7 map straight on, but 8 gives window_x1 + 10, passing over the offsets 8 and 9.
    // With 3 modes listed, 10 is the highest value accepted.
    if (window_mode >= 8 && window_mode <= 7 + modes.count) return cmd::window_x1 + 2 + window_mode;
    window_mode = 0;
    return cmd::window_x1;
}
