#include "vor2/slot_cart.h"

#include <cstring>
#include <memory>

#include "ground/data_file.h"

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
    if (!data_file_length(path, &length)) return false;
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
    // A file that opens but is empty or short keeps what was read; the rest stays 0xFF.
    if (!read_data_file(path, next.get() + at, max).opened) return false;

    uint8_t* m = next.get();
    if (length <= 0x2000) {
        std::memcpy(m + 0x2000, m, 0x2000);
        std::memcpy(m + 0x4000, m, 0x4000);
        std::memcpy(m + 0x8000, m, 0x8000);
    } else if (length <= 0x4000) {
        std::memcpy(m + 0x4000, m, 0x4000);
        std::memcpy(m + 0x8000, m, 0x8000);
    } else if (length <= 0x8000) {
        std::memcpy(m, m + 0x4000, 0x4000);
        std::memcpy(m + 0xC000, m + 0x8000, 0x4000);
    }
    std::memcpy(image, m, image_size);
    inserted = true;
    return true;
}
