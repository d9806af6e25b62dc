/*
 * Shows a cartridge either as a flat 64 KiB image or as a larger rom whose banks appear in windows
 * at 0x4000-0xBFFF. A load settles the scheme, given or guessed by detect_cart_type, then sets the
 * initial bank registers and calls map_banks, which turns scheme and registers into read pointers.
 * In the banked schemes, writes to register addresses change a register and map again. The
 * pointers lead into rom's own storage, so replacing or clearing rom calls for a new mapping.
 */
#include "vor2/slot_cart.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "ground/data_file.h"
#include "ground/state.h"

namespace {

// The bank-register addresses each scheme's software typically writes, in
// the order that breaks a tie.
struct SchemeAddresses {
    CartType type;
    uint16_t addresses[4];
    // Keeps the 0 that fills unused entries from matching a store to 0x0000.
    int count;
};
constexpr SchemeAddresses typical_addresses[] = {
    {CartType::bank8, {0x6000, 0x6800, 0x7000, 0x7800}, 4},
    {CartType::bank16, {0x6000, 0x7000, 0x77FF, 0}, 3},
    {CartType::bank8_fixed, {0x6000, 0x8000, 0xA000, 0}, 3},
    {CartType::bank8_wave, {0x5000, 0x7000, 0x9000, 0xB000}, 4},
};

constexpr uint32_t bank8_size = 0x2000;
constexpr uint32_t bank16_size = 0x4000;

}  // namespace

// Guesses the scheme by counting stores to typical register addresses, trying every byte offset,
// code or data alike. One store each to 0x6000 and 0x7000 scores 2 for both bank8 and bank16, and
// the earlier entry, bank8, keeps the tie; one more to 0x77FF tips it to bank16.
CartType detect_cart_type(const uint8_t* data, std::size_t size) {
    if (size <= SLOT_CART::flat_limit) return CartType::flat;
    int counts[std::size(typical_addresses)] = {};
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if (data[i] != 0x32) continue;  // LD (nn),A
        const uint16_t a = static_cast<uint16_t>(data[i + 1] | (data[i + 2] << 8));
        for (std::size_t s = 0; s < std::size(typical_addresses); ++s) {
            const SchemeAddresses& t = typical_addresses[s];
            for (int k = 0; k < t.count; ++k)
                if (t.addresses[k] == a) ++counts[s];
        }
    }
    std::size_t best = 0;
    for (std::size_t s = 1; s < std::size(typical_addresses); ++s)
        if (counts[s] > counts[best]) best = s;
    return counts[best] > 0 ? typical_addresses[best].type : CartType::bank16;
}

void SLOT_CART::init_device() {
    std::memset(image, 0xFF, sizeof image);
    rom.clear();
    scheme = CartType::flat;
    banks.map(image, 8);
    inserted = false;
    wave_visible = false;
}

void SLOT_CART::reset_device() {
    if (scheme == CartType::flat) return;
    set_initial_banks();
    map_banks();
}

void SLOT_CART::eject() {
    std::memset(image, 0xFF, sizeof image);
    rom.clear();
    scheme = CartType::flat;
    inserted = false;
    // The pointers may still lead into rom; with the scheme now flat, this turns them back to
    // image.
    map_banks();
}

void SLOT_CART::set_initial_banks() {
    const bool from_zero = scheme == CartType::bank8 || scheme == CartType::bank16;
    // mem_write8 never changes window 0 of bank8_fixed, so the 0 set here is what holds bank 0 at
    // 0x4000.
    for (int w = 0; w < 4; ++w) bank_regs[w] = from_zero ? 0 : static_cast<uint8_t>(w);
}

void SLOT_CART::map_banks() {
    if (scheme == CartType::flat) {
        banks.map(image, 8);
        wave_visible = false;
        emit_outputs(bank_outputs, 0);
        return;
    }
    const uint8_t* base = rom.data();
    // Pointers 0, 1, 6 and 7 stay like this, so 0x0000-0x3FFF and 0xC000-0xFFFF show 0xFF.
    for (int i = 0; i < 8; ++i) banks.read_banks[i] = banks.empty_bank;
    if (scheme == CartType::bank16) {
        // The size is a power of two, so the bank count less one serves as a mask: 128 KiB has 8
        // banks, mask 7, and register value 9 shows bank 1 instead of pointing past rom.
        const uint32_t mask = static_cast<uint32_t>(rom.size() / bank16_size) - 1;
        for (int w = 0; w < 2; ++w) {
            const uint8_t* bank = base + (bank_regs[w] & mask) * bank16_size;
            banks.read_banks[2 + 2 * w] = bank;
            banks.read_banks[3 + 2 * w] = bank + bank8_size;
        }
    } else {
        const uint32_t mask = static_cast<uint32_t>(rom.size() / bank8_size) - 1;
        for (int w = 0; w < 4; ++w) banks.read_banks[2 + w] = base + (bank_regs[w] & mask) * bank8_size;
    }
    // Register 2 governs 0x8000-0x9FFF; its low six bits all set, as in 0x3F or 0xFF, open the
    // wave device if one is attached.
    wave_visible = scheme == CartType::bank8_wave && wave && (bank_regs[2] & 0x3F) == 0x3F;
    emit_outputs(bank_outputs, 0);
}

void SLOT_CART::mem_write8(uint32_t address, uint32_t data) {
    const uint32_t a = address & 0xFFFF;
    int window = -1;
    switch (scheme) {
    case CartType::flat: banks.write(a, data); return;
    case CartType::bank8:
        // Each 2 KiB from 0x6000 belongs to one register: 0x6800 gives 0x800 >> 11, window 1, and
        // 0x7800 gives window 3.
        if (a >= 0x6000 && a < 0x8000) window = static_cast<int>((a - 0x6000) >> 11);
        break;
    case CartType::bank16:
        if (a >= 0x6000 && a < 0x6800) window = 0;
        else if (a >= 0x7000 && a < 0x7800) window = 1;
        break;
    case CartType::bank8_fixed:
        // A window's register lies anywhere inside the window itself: 0xA000 >> 13 is 5, less 2 is
        // window 3.
        if (a >= 0x6000 && a < 0xC000) window = static_cast<int>(a >> 13) - 2;
        break;
    case CartType::bank8_wave:
        if (wave_visible && (a & 0xFF00) == 0x9800) {
            wave->mem_write8(a, data);
            return;
        }
        // Only the third 2 KiB of each window selects a bank: 0x9000-0x97FF sets window 2. The
        // wave area at 0x9800 lies just past it, so the two kinds of write do not collide.
        if (a >= 0x4000 && a < 0xC000 && (a & 0x1800) == 0x1000) window = static_cast<int>(a >> 13) - 2;
        break;
    case CartType::auto_detect: break;
    }
    if (window < 0) return;
    bank_regs[window] = static_cast<uint8_t>(data);
    map_banks();
}

CartLoad SLOT_CART::load_cartridge(const std::string& path, CartType type) {
    // Read into a buffer of our own first: a file that fails half-way must not
    // replace the cartridge already in the slot.
    uint64_t length = 0;
    if (!data_file_length(path, &length)) return CartLoad::cannot_open;
    if (length > max_rom_size) return CartLoad::too_large;
    std::vector<uint8_t> data(static_cast<std::size_t>(length));
    // A file that opens but is empty or short keeps what was read; the rest stays 0xFF.
    const DataFile f = read_data_file(path, data.data(), data.size());
    if (!f.opened) return CartLoad::cannot_open;
    data.resize(f.got);

    CartType chosen = type == CartType::auto_detect ? detect_cart_type(data.data(), data.size()) : type;
    if (chosen == CartType::flat) {
        std::size_t at = 0, max = image_size;
        // Placement follows the file's length, not the bytes read, so a short read keeps the whole
        // file's layout.
        if (length <= 0x2000) {
            max = 0x2000;
        } else if (length <= 0x4000) {
            max = 0x4000;
        } else if (length <= 0x8000) {
            at = 0x4000;
            max = 0x8000;
        }
        auto next = std::make_unique<uint8_t[]>(image_size);
        uint8_t* m = next.get();
        std::memset(m, 0xFF, image_size);
        if (!data.empty()) std::memcpy(m + at, data.data(), std::min(data.size(), max));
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
        rom.clear();
    } else {
        // Rounds up to a power of two, which the mask in map_banks relies on: a 40 KiB file takes
        // 64 KiB, its tail 0xFF.
        std::size_t size = bank16_size;
        while (size < length) size <<= 1;
        data.resize(size, 0xFF);
        rom = std::move(data);
        std::memset(image, 0xFF, sizeof image);
    }
    scheme = chosen;
    set_initial_banks();
    map_banks();
    inserted = true;
    return CartLoad::loaded;
}

bool SLOT_CART::save_state(StateWriter& w) {
    w.begin("CART");
    w.put_bool(inserted);
    w.put(static_cast<uint8_t>(scheme));
    w.put_array(bank_regs);
    w.put(static_cast<uint32_t>(rom.size()));
    const bool with_image = inserted && w.include_media;
    w.put_bool(with_image);
    if (with_image) {
        if (scheme == CartType::flat) w.put_bytes(image, sizeof image);
        else w.put_stored_bytes(rom.data(), rom.size());
    }
    return true;
}

bool SLOT_CART::load_state(StateReader& r) {
    if (!r.begin("CART")) return false;
    const bool in = r.get_bool();
    const auto kind = r.get<uint8_t>();
    uint8_t regs[4];
    r.get_array(regs);
    const auto rom_size = r.get<uint32_t>();
    const bool with_image = r.get_bool();
    if (!r.ok()) return false;
    if (kind < static_cast<uint8_t>(CartType::flat) || kind > static_cast<uint8_t>(CartType::bank8_wave))
        return r.fail("cartridge type out of range");
    const auto type = static_cast<CartType>(kind);
    const bool banked = type != CartType::flat;
    // A banked image is a power of two of 16 KiB to 4 MiB.
    const bool size_ok = banked
                             ? rom_size >= bank16_size && rom_size <= max_rom_size && (rom_size & (rom_size - 1)) == 0
                             : rom_size == 0;
    // Another size would break the mask in map_banks: a banked size of 0 would give a mask of all
    // ones and pointers outside rom.
    if (!size_ok) return r.fail("cartridge size out of range");
    if (banked && !in) return r.fail("banks of an empty slot");
    if (with_image && !in) return r.fail("image of an empty slot");
    // Without its image a state keeps the cartridge in the slot, which must
    // be of the same shape.
    if (in && !with_image && (r.has_media || !inserted || type != scheme || rom_size != rom.size()))
        return r.fail("cartridge image missing");
    const size_t image_bytes = !with_image ? 0 : banked ? rom_size : sizeof image;
    if (r.checking()) {
        r.get_bytes(nullptr, image_bytes);
        return r.ok();
    }
    if (with_image) {
        if (banked) {
            rom.resize(rom_size);
            r.get_bytes(rom.data(), rom_size);
            std::memset(image, 0xFF, sizeof image);
        } else {
            r.get_bytes(image, sizeof image);
            rom.clear();
        }
    } else if (!in) {
        std::memset(image, 0xFF, sizeof image);
        rom.clear();
    }
    inserted = in;
    scheme = type;
    std::memcpy(bank_regs, regs, sizeof bank_regs);
    // Resizing rom may have moved its storage, and wave_visible is not in the state, so pointers
    // and flag are worked out afresh from the restored registers.
    map_banks();
    return true;
}
