// SLOT_ROMMAIN: the main BIOS and BASIC ROM, "BASIC.ROM" (32 KiB) from the
// program directory, at 0x0000-0x7FFF of primary slot 0; 0x8000-0xFFFF read
// 0xFF.  Read once at init_device.  When the file is missing or unreadable the
// slot shows the fallback image it was given (the built-in boot ROM).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "vor2/rom_banks.h"

class SLOT_ROMMAIN : public MemoryBus, public DEVICE {
public:
    static constexpr std::size_t image_size = 0x8000;
    static constexpr const char* file_name = "BASIC.ROM";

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

    // The image used when "BASIC.ROM" is missing or unreadable (nullptr: the
    // area stays 0xFF).  Set before init_device; not owned.
    void set_fallback_image(const uint8_t* data, std::size_t size) {
        fallback_image = data;
        fallback_size = size;
    }

    RomBanks banks;
    uint8_t image[image_size];
    bool file_loaded = false;  // "BASIC.ROM" was read (at least one byte)
    uint64_t file_length = 0;  // its length: image_size unless the file is not the ROM
    const uint8_t* fallback_image = nullptr;
    std::size_t fallback_size = 0;
};
