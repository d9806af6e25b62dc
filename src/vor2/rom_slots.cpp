/*
 * Fills each slot's fixed image array and maps it through RomBanks. The main and sub ROM load
 * their files at init_device, while the cartridge slot starts at 0xFF and changes through
 * load_cartridge and eject. The bank pointers lead into the arrays themselves, so replacing the
 * bytes in place is enough and the banks are mapped only once.
 */
#include "vor2/rom_slots.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/host_link.h"
#include "vor2/data_file.h"

namespace {

std::string data_path(const HostLink* frontend, const char* name) {
    return (frontend ? frontend->program_dir : std::string()) + name;
}

// Reads a ROM file into the start of image; true when at least one byte came.
bool load_rom(const HostLink* frontend, const char* name, uint8_t* image, std::size_t size) {
    DataFile f = read_data_file(data_path(frontend, name), image, size);
    if (f.opened && f.got > 0) return true;
    std::memset(image, 0xFF, size);  // a failed read may have left part of a file
    return false;
}

}  // namespace

void RomBanks::map(const uint8_t* image, int image_banks) {
    std::memset(empty_bank, 0xFF, sizeof empty_bank);
    for (int i = 0; i < 8; ++i) {
        write_banks[i] = discard_bank;
        read_banks[i] = i < image_banks ? image + i * bank_size : empty_bank;
    }
}

void SLOT_ROMMAIN::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom(frontend, file_name, image, image_size);
    // One byte read from the file is enough to keep the fallback out. A fallback longer than the
    // image is cut to fit, and a shorter one leaves 0xFF behind it.
    if (!file_loaded && fallback_image)
        std::memcpy(image, fallback_image, std::min(fallback_size, image_size));
    banks.map(image, 4);
}

void SLOT_ROMSUB::init_device() {
    std::memset(image, 0xFF, sizeof image);
    file_loaded = load_rom(frontend, file_name, image, image_size);
    banks.map(image, 2);
}

void SLOT_CART::init_device() {
    std::memset(image, 0xFF, sizeof image);
    banks.map(image, 8);
    inserted = false;
}

void SLOT_CART::eject() {
    std::memset(image, 0xFF, sizeof image);
    inserted = false;
}

bool SLOT_CART::load_cartridge(const std::string& path) {
    // Read into a buffer of our own first: a file that fails half-way must not
    // replace the cartridge already in the slot.
    uint64_t length = 0;
    if (!data_file_length(path, &length) || length == 0) return false;
    // The file's length decides place and limit; beyond 64 KiB only the first 64 KiB is read.
    std::size_t at = 0, max = image_size;
    if (length <= 0x2000) {
        max = 0x2000;
    } else if (length <= 0x4000) {
        max = 0x4000;
    } else if (length <= 0x8000) {
        at = 0x4000;
        max = 0x8000;
    }
    auto next = std::make_unique<uint8_t[]>(image_size);
    std::memset(next.get(), 0xFF, image_size);
    DataFile f = read_data_file(path, next.get() + at, max);
    if (!f.opened || f.got == 0) return false;

    uint8_t* m = next.get();
    if (length <= 0x2000) {
        // Each copy doubles the filled part, from 8 to 16, 32 and 64 KiB, so the order matters.
        std::memcpy(m + 0x2000, m, 0x2000);
        std::memcpy(m + 0x4000, m, 0x4000);
        std::memcpy(m + 0x8000, m, 0x8000);
    } else if (length <= 0x4000) {
        std::memcpy(m + 0x4000, m, 0x4000);
        std::memcpy(m + 0x8000, m, 0x8000);
    } else if (length <= 0x8000) {
        // The half at 0x4000 repeats at 0x0000 and the half at 0x8000 repeats at 0xC000.
        std::memcpy(m, m + 0x4000, 0x4000);
        std::memcpy(m + 0xC000, m + 0x8000, 0x4000);
    }
    std::memcpy(image, m, image_size);
    inserted = true;
    return true;
}
