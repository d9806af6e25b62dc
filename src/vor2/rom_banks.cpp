/*
 * Loads ROM files into the caller's buffer and lays an image out as bank pointers, which go on
 * pointing into that buffer.
 */
#include "vor2/rom_banks.h"

#include <cstring>

#include "ground/data_file.h"

bool load_rom_file(const HostLink* frontend, const char* name, uint8_t* image, std::size_t size, uint64_t* length) {
    DataFile f = read_data_file(program_file(frontend, name), image, size);
    if (length) *length = f.opened && f.got > 0 ? f.length : 0;
    if (f.opened && f.got > 0) return true;
    std::memset(image, 0xFF, size);  // a failed read may have left part of a file
    return false;
}

void RomBanks::map(const uint8_t* image, int image_banks) {
    std::memset(empty_bank, 0xFF, sizeof empty_bank);
    for (int i = 0; i < 8; ++i) {
        write_banks[i] = discard_bank;
        // With 4 image banks, pointers 0-3 lead into image and 4-7 read 0xFF.
        read_banks[i] = i < image_banks ? image + i * bank_size : empty_bank;
    }
}
