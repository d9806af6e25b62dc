#include "vor2/slot_romsub.h"

#include <cstring>

void SLOT_ROMSUB::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom_file(frontend, file_name, image, image_size, &file_length);
    banks.map(image, 2);
}
