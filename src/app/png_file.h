// Screenshots as PNG: 8-bit RGB, no interlace, the pixels top row first.
#pragma once

#include <cstdint>
#include <string>

// pixels: top-down rows of 0x00RRGGBB, pitch in pixels.  False when the file
// cannot be made or written in full; an older file at path then stays whole
// (and a FIFO or a folder at path is refused without waiting on it).
bool write_png(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);

// True when the name ends in ".png", in any case.
bool is_png_name(const std::string& path);
