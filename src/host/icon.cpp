/*
 * Turns the built-in XPM text into 32-bit pixels: the header gives the sizes, the next lines fill
 * a palette indexed by character, and the rows after them are looked up in it.
 */
#include "host/icon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kavtro.xpm"

// Reads the one-character-per-pixel XPM form the icon is kept in.
IconImage program_icon() {
    IconImage icon;
    int w = 0, h = 0, colours = 0, cpp = 0;
    if (std::sscanf(kavtro_xpm[0], "%d %d %d %d", &w, &h, &colours, &cpp) != 4 || cpp != 1 || w <= 0 || h <= 0)
        return icon;
    uint32_t palette[256] = {};
    for (int i = 0; i < colours; ++i) {
        const char* line = kavtro_xpm[1 + i];
        const char* hash = std::strchr(line, '#');
        auto key = static_cast<unsigned char>(line[0]);
        // A colour written as #RRGGBB becomes opaque; one without a #, such as None, becomes 0 and
        // so fully transparent.
        palette[key] = hash ? 0xFF000000u | static_cast<uint32_t>(std::strtoul(hash + 1, nullptr, 16)) : 0;
    }
    icon.width = w;
    icon.height = h;
    icon.pixels.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const char* row = kavtro_xpm[1 + colours + y];
        // A row shorter than the width leaves its remaining pixels at 0.
        for (int x = 0; x < w && row[x]; ++x)
            icon.pixels[static_cast<size_t>(y) * w + x] = palette[static_cast<unsigned char>(row[x])];
    }
    return icon;
}
