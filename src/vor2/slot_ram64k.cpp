/*
 * Zeroes the RAM array and copies it whole to and from one "RAM " state chunk, with nothing else
 * saved beside it.
 */
#include "vor2/slot_ram64k.h"

#include <cstring>
#include "ground/state.h"

void SLOT_RAM64K::init_device() { std::memset(ram, 0, sizeof ram); }

bool SLOT_RAM64K::save_state(StateWriter& w) {
    w.begin("RAM ");
    w.put_bytes(ram, sizeof ram);
    return true;
}

bool SLOT_RAM64K::load_state(StateReader& r) {
    if (!r.begin("RAM ")) return false;
    r.get_bytes(ram, sizeof ram);
    return r.ok();
}
