// The picture the machine shows: 542 x 454 pixels (a 512-dot line with its
// borders across, 227 lines with their borders down, each line shown twice),
// top-down rows of 0x00RRGGBB.
#pragma once

#include <cstdint>

inline constexpr int32_t picture_width = 542;
inline constexpr int32_t picture_height = 454;

// A finished picture as the machine hands it out; the pixels stay valid until
// the next frame runs.
struct Picture {
    const uint32_t* pixels = nullptr;
    int32_t width = picture_width;
    int32_t height = picture_height;
    int32_t pitch_bytes = picture_width * 4;
    // Moves on whenever the pixels may have changed; 0 when not known.
    uint64_t serial = 0;
};
