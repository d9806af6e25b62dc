// The built-in boot ROM, assembled from roms/boot/ and linked into kavtro_vor2.
#pragma once

#include <cstddef>

extern const unsigned char boot_rom_image[];
extern const std::size_t boot_rom_image_size;
