#include "vor2/slot_ram64k.h"

#include <cstring>

void SLOT_RAM64K::init_device() { std::memset(ram, 0, sizeof ram); }
