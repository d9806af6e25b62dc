// SLOT_ROMSUB: the VOR2 sub ROM, "SUB.ROM" (16 KiB) from the program
// directory, at 0x0000-0x3FFF of slot 3-3; the rest of the slot reads 0xFF.
// Read once at init_device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "vor2/rom_banks.h"

class SLOT_ROMSUB : public MemoryBus, public DEVICE {
public:
    static constexpr std::size_t image_size = 0x4000;
    static constexpr const char* file_name = "SUB.ROM";

    using DEVICE::DEVICE;
    void init_device() override;
    // The ROM itself is not saved, only its checksum: a state is refused by a
    // machine with another ROM image.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    void mem_write8(uint32_t address, uint32_t data) override { banks.write(address, data); }
    uint32_t mem_read8(uint32_t address) override { return banks.read(address); }
    const uint8_t* direct_read_bank(uint32_t bank) override { return banks.read_bank(bank); }
    uint8_t* direct_write_bank(uint32_t bank) override { return banks.write_bank(bank); }

    RomBanks banks;
    uint8_t image[image_size];
    bool file_loaded = false;  // "SUB.ROM" was read (at least one byte)
    uint64_t file_length = 0;  // its length: image_size unless the file is not the ROM
};
