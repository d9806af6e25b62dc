// The program icon (kavtro.xpm, also installed for the desktop entry) as
// 0xAARRGGBB pixels.
#pragma once

#include <cstdint>
#include <vector>

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

IconImage program_icon();
