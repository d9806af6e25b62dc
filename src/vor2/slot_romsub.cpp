/*
 * Builds the 16 KiB image once over a 0xFF background, maps it as two 8 KiB banks and ties saved
 * states to it by checksum.
 */
#include "vor2/slot_romsub.h"

#include <cstring>
#include "ground/state.h"

void SLOT_ROMSUB::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom_file(frontend, file_name, image, image_size, &file_length);
    banks.map(image, 2);
}

bool SLOT_ROMSUB::save_state(StateWriter& w) {
    w.begin("ROMS");
    w.put(state_crc32(image, sizeof image));
    return true;
}

bool SLOT_ROMSUB::load_state(StateReader& r) {
    if (!r.begin("ROMS")) return false;
    const auto crc = r.get<uint32_t>();
    // Testing r.ok() first keeps a truncated chunk from being reported as another ROM.
    if (r.ok() && crc != state_crc32(image, sizeof image)) return r.fail("saved with another SUB.ROM");
    return r.ok();
}
