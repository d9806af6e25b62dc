// Picture layout: window scales, the three stretch types in full screen and
// the integer pre-scale factors before the smoothing stretch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ground/picture.h"

// The picture as it arrives, the step of the window scales and the client
// area of scale 0 are all the machine's picture.
inline constexpr int32_t source_width = picture_width;
inline constexpr int32_t source_height = picture_height;
inline constexpr int32_t unit_width = picture_width;
inline constexpr int32_t unit_height = picture_height;
inline constexpr int32_t base_width = picture_width;
inline constexpr int32_t base_height = picture_height;

enum StretchType : int32_t { dot_by_dot = 0, stretch_aspect = 1, stretch_fill = 2 };

struct ScreenLayout {
    int32_t dest_width = 0;
    int32_t dest_height = 0;
    int32_t dest_x = 0;
    int32_t dest_y = 0;
    int32_t scale_x = 1;  // pixel replication before the smoothing stretch
    int32_t scale_y = 1;
    bool scaled() const { return scale_x != 1 || scale_y != 1; }
};

// Any stretch type other than 1 and 2, and every window, lays out dot by dot:
// the largest integer multiple of the picture (at least 2, else 1) that fits.
ScreenLayout compute_layout(int32_t client_width, int32_t client_height, int32_t stretch_type, bool windowed);

// Client size of window scale m (0..7).
inline int32_t window_client_width(int32_t m) { return base_width + m * unit_width; }
inline int32_t window_client_height(int32_t m) { return base_height + m * unit_height; }

// Window scale m is offered only when its client area fits the desktop.
inline bool window_scale_fits(int32_t m, int32_t desktop_width, int32_t desktop_height) {
    return window_client_width(m) <= desktop_width && window_client_height(m) <= desktop_height;
}

// Window position centred on the desktop; y is kept on screen, x is not.
inline int32_t centred_x(int32_t desktop_width, int32_t window_width) { return (desktop_width - window_width) / 2; }
inline int32_t centred_y(int32_t desktop_height, int32_t window_height) {
    int32_t y = (desktop_height - window_height) / 2;
    return y < 0 ? 0 : y;
}

// A saved window position "x,y": true, with the place, when a w x h window
// there lies wholly within one of the screens (x, y, width, height each).
struct ScreenRect {
    int32_t x, y, w, h;
};
bool saved_window_place(const std::string& text, int32_t w, int32_t h, const std::vector<ScreenRect>& screens,
                        int32_t* x, int32_t* y);

// An OpenGL renderer string of a driver that rasterises on the CPU (Mesa's
// llvmpipe, softpipe and swrast, and the like).  Drawing through it costs
// several times what SDL's own software renderer does.
bool is_software_gl(const char* gl_renderer);
