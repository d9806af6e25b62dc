// The ROM slots: SLOT_ROMMAIN (main BIOS and BASIC, "BASIC.ROM", 32 KiB at
// 0x0000-0x7FFF of slot 0), SLOT_ROMSUB (the sub ROM, "SUB.ROM", 16 KiB at
// 0x0000-0x3FFF of slot 3-3) and SLOT_CART (a 64 KiB cartridge image, small
// images mirrored to fill it).
//
// All three read through eight 8 KiB bank pointers and write into a discard
// bank, so nothing on the bus changes a ROM.  ROM files are read once at
// init_device from the program directory; the addresses past a ROM's end
// read 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/device.h"

// The bank layout the ROM slots share.
struct RomBanks {
    static constexpr uint32_t bank_size = 0x2000;
    const uint8_t* read_banks[8] = {};
    uint8_t* write_banks[8] = {};
    uint8_t discard_bank[bank_size];
    uint8_t empty_bank[bank_size];

    // Fills the empty bank with 0xFF, points every write bank at the discard
    // bank and the read banks at image (first banks) and the empty bank.
    void map(const uint8_t* image, int image_banks);
    uint32_t read(uint32_t address) const { return read_banks[(address >> 13) & 7][address & 0x1FFF]; }
    void write(uint32_t address, uint32_t data) {
        write_banks[(address >> 13) & 7][address & 0x1FFF] = static_cast<uint8_t>(data);
    }
};

class SLOT_ROMMAIN : public DEVICE {
public:
    static constexpr std::size_t image_size = 0x8000;
    static constexpr const char* file_name = "BASIC.ROM";

    using DEVICE::DEVICE;
    void init_device() override;
    void mem_write8(uint32_t address, uint32_t data) override { banks.write(address, data); }
    uint32_t mem_read8(uint32_t address) override { return banks.read(address); }

    // The image used when "BASIC.ROM" is missing or unreadable (nullptr: the
    // area stays 0xFF).  Set before init_device; not owned.
    void set_fallback_image(const uint8_t* data, std::size_t size) {
        fallback_image = data;
        fallback_size = size;
    }

    RomBanks banks;
    uint8_t image[image_size];
    bool file_loaded = false;  // "BASIC.ROM" was read (at least one byte)
    const uint8_t* fallback_image = nullptr;
    std::size_t fallback_size = 0;
};

class SLOT_ROMSUB : public DEVICE {
public:
    static constexpr std::size_t image_size = 0x4000;
    static constexpr const char* file_name = "SUB.ROM";

    using DEVICE::DEVICE;
    void init_device() override;
    void mem_write8(uint32_t address, uint32_t data) override { banks.write(address, data); }
    uint32_t mem_read8(uint32_t address) override { return banks.read(address); }

    RomBanks banks;
    uint8_t image[image_size];
    bool file_loaded = false;  // "SUB.ROM" was read (at least one byte)
};

class SLOT_CART : public DEVICE {
public:
    static constexpr std::size_t image_size = 0x10000;

    using DEVICE::DEVICE;
    void init_device() override;
    void mem_write8(uint32_t address, uint32_t data) override { banks.write(address, data); }
    uint32_t mem_read8(uint32_t address) override { return banks.read(address); }

    // Loads a cartridge image of up to 64 KiB: 8 KiB and 16 KiB images repeat
    // over the whole space, 16-32 KiB images sit at 0x4000 with 0x0000 and
    // 0xC000 mirroring their halves, longer ones fill it from 0x0000.  Returns
    // false, leaving the slot as it was, when the file cannot be opened or
    // read or is empty.
    bool load_cartridge(const std::string& path);
    // Empties the slot: reads 0xFF everywhere.
    void eject();

    RomBanks banks;
    uint8_t image[image_size];
    bool inserted = false;
};
