/*
 * Builds the 32 KiB image once, from the file or else the fallback, maps it as four 8 KiB banks,
 * and later ties saved states to it by checksum.
 */
#include "vor2/slot_rommain.h"

#include <algorithm>
#include <cstring>
#include "ground/state.h"

void SLOT_ROMMAIN::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom_file(frontend, file_name, image, image_size, &file_length);
    // The smaller size bounds the copy; a short fallback leaves 0xFF after it.
    if (!file_loaded && fallback_image) std::memcpy(image, fallback_image, std::min(fallback_size, image_size));
    banks.map(image, 4);
}

bool SLOT_ROMMAIN::save_state(StateWriter& w) {
    w.begin("ROMM");
    w.put(state_crc32(image, sizeof image));
    return true;
}

bool SLOT_ROMMAIN::load_state(StateReader& r) {
    if (!r.begin("ROMM")) return false;
    const auto crc = r.get<uint32_t>();
    if (r.ok() && crc != state_crc32(image, sizeof image)) return r.fail("saved with another BASIC.ROM");
    return r.ok();
}
