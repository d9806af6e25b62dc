/*
 * Pure helpers that place the picture in the client area, spot CPU-bound GL drivers and vet a
 * saved window position, all from their arguments alone.
 */
#include "host/screen_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

ScreenLayout compute_layout(int32_t client_width, int32_t client_height, int32_t stretch_type, bool windowed) {
    ScreenLayout l;
    if (stretch_type == stretch_aspect && !windowed) {
        l.dest_height = client_height;
        l.dest_width = unit_width * client_height / unit_height;
        // At 1920 x 1080 the full height gives 542 * 1080 / 454 = 1289 columns, which fit;
        // otherwise width is the limit.
        if (l.dest_width > client_width) {
            l.dest_width = client_width;
            l.dest_height = unit_height * client_width / unit_width;
        }
    } else if (stretch_type == stretch_fill && !windowed) {
        l.dest_width = client_width;
        l.dest_height = client_height;
    } else {
        int32_t k = std::min(client_width / unit_width, client_height / unit_height);
        // A client smaller than the picture gives 0; with 1 the picture overhangs and its offsets
        // go negative.
        if (k < 2) k = 1;
        l.dest_width = unit_width * k;
        l.dest_height = unit_height * k;
    }
    l.dest_x = (client_width - l.dest_width) / 2;
    l.dest_y = (client_height - l.dest_height) / 2;
    // The smallest factor covering the destination, so the later stretch never enlarges: 1289
    // columns need 3, since 542 * 2 = 1084.
    l.scale_x = 1;
    while (source_width * l.scale_x < l.dest_width) ++l.scale_x;
    l.scale_y = 1;
    while (source_height * l.scale_y < l.dest_height) ++l.scale_y;
    return l;
}

bool is_software_gl(const char* gl_renderer) {
    if (!gl_renderer) return false;
    std::string name(gl_renderer);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic"})
        if (name.find(soft) != std::string::npos) return true;
    return false;
}

bool saved_window_place(const std::string& text, int32_t w, int32_t h, const std::vector<ScreenRect>& screens,
                        int32_t* x, int32_t* y) {
    int px = 0, py = 0, used = 0;
    // %n is not counted in the result; "10,20x" stops after 5 of 6 characters and is refused.
    if (std::sscanf(text.c_str(), "%d,%d%n", &px, &py, &used) != 2 || used != static_cast<int>(text.size()))
        return false;
    for (const ScreenRect& s : screens) {
        // 64-bit sums keep huge saved numbers from overflowing.
        if (px >= s.x && py >= s.y && int64_t{px} + w <= int64_t{s.x} + s.w && int64_t{py} + h <= int64_t{s.y} + s.h) {
            *x = px;
            *y = py;
            return true;
        }
    }
    return false;
}
