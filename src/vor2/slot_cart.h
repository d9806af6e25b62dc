// SLOT_CART: a cartridge slot (primary slots 1 and 2) holding a flat 64 KiB
// image; smaller images are mirrored to fill it (no bank switching).  Empty,
// it reads 0xFF everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/device.h"
#include "vor2/rom_banks.h"

class SLOT_CART : public DEVICE {
public:
    static constexpr std::size_t image_size = 0x10000;

    using DEVICE::DEVICE;
    void init_device() override;
    void mem_write8(uint32_t address, uint32_t data) override { banks.write(address, data); }
    uint32_t mem_read8(uint32_t address) override { return banks.read(address); }
    const uint8_t* direct_read_bank(uint32_t bank) override { return banks.read_bank(bank); }
    uint8_t* direct_write_bank(uint32_t bank) override { return banks.write_bank(bank); }

    // Loads a cartridge image of up to 64 KiB: 8 KiB and 16 KiB images repeat
    // over the whole space, 16-32 KiB images sit at 0x4000 with 0x0000 and
    // 0xC000 mirroring their halves, longer ones fill it from 0x0000; what a
    // short or empty file lacks reads 0xFF.  Returns false, leaving the slot
    // as it was, when the file cannot be opened (or is not a regular file).
    bool load_cartridge(const std::string& path);
    // Empties the slot: reads 0xFF everywhere.
    void eject();

    RomBanks banks;
    uint8_t image[image_size];
    bool inserted = false;
};
