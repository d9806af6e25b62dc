// RomBanks: the bank layout the ROM slots (SLOT_ROMMAIN, SLOT_ROMSUB,
// SLOT_CART) share.  Reads go through eight 8 KiB bank pointers, writes into a
// discard bank, so nothing on the bus changes a ROM; the addresses past a
// ROM's end read an 8 KiB bank of 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

class HostLink;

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
    const uint8_t* read_bank(uint32_t bank) const { return read_banks[bank & 7]; }
    uint8_t* write_bank(uint32_t bank) const { return write_banks[bank & 7]; }
};

// Reads the ROM file name from the program directory into the start of
// image (up to size bytes); true when at least one byte came.  On failure
// the image is all 0xFF.  *length gets the file's length (0 when unread).
bool load_rom_file(const HostLink* frontend, const char* name, uint8_t* image, std::size_t size,
                   uint64_t* length = nullptr);
