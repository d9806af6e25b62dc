#include "vor2/slot_rommain.h"

#include <algorithm>
#include <cstring>

void SLOT_ROMMAIN::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom_file(frontend, file_name, image, image_size, &file_length);
    if (!file_loaded && fallback_image)
        std::memcpy(image, fallback_image, std::min(fallback_size, image_size));
    banks.map(image, 4);
}
