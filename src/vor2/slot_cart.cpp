/*
 * Holds a cartridge either as a flat 64 KiB image or as a banked ROM whose 8 or 16 KiB banks
 * appear between 0x4000 and 0xBFFF. load_cartridge picks the scheme, by request or from the votes
 * of detect_cart_type, and fills image or rom accordingly. From then on bank_regs is the state
 * that matters: mem_write8 changes it, and map_banks derives the read pointers and wave_visible
 * from it. Any change to scheme, rom or bank_regs therefore has to be followed by map_banks before
 * the bus reads again.
 */
#include "vor2/slot_cart.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>

#include "ground/data_file.h"
#include "ground/state.h"

namespace {

constexpr uint32_t bank8_size = 0x2000;
constexpr uint32_t bank16_size = 0x4000;
constexpr uint32_t granule = 0x800;
constexpr int granules = 0x10000 / granule;

// Per scheme, the window whose bank register each 2 KiB of the address space
// sets, -1 where writes select nothing.
using RegisterMap = std::array<std::array<int8_t, granules>, cart_type_count>;
constexpr RegisterMap make_register_map() {
    RegisterMap m{};
    for (int t = 0; t < cart_type_count; ++t) {
        const CartScheme& s = cart_schemes[t];
        for (int g = 0; g < granules; ++g) {
            m[t][g] = -1;
            // A granule belongs to a register when its start address lies in the range: 0x5000 to
            // 0x57FF would claim granule 10 alone. Where ranges overlap, the later register in the
            // table wins.
            for (int r = 0; r < s.register_count; ++r)
                if (g * granule >= s.registers[r].first && g * granule <= s.registers[r].last)
                    m[t][g] = static_cast<int8_t>(s.registers[r].window);
        }
    }
    return m;
}
constexpr RegisterMap register_map = make_register_map();

}  // namespace

// How the image's code writes a bank register: LD (nn),A, or LD HL,nn with
// an LD (HL),r a few bytes on (what fills them: loading the bank number).
// Calls found(address) for each.
template <typename Found>
void for_each_register_write(const uint8_t* data, std::size_t size, Found found) {
    constexpr std::size_t hl_reach = 4;  // bytes allowed between LD HL,nn and LD (HL),r
    // The scan moves byte by byte and does not follow instruction boundaries, so plain data can
    // match too; callers should treat a hit as a hint. Writing the test as i + 2 < size also keeps
    // an empty image from wrapping the unsigned size.
    for (std::size_t i = 0; i + 2 < size; ++i) {
        const uint8_t op = data[i];
        if (op != 0x32 && op != 0x21) continue;
        // The operand is stored low byte first: 32 00 60 gives 0x6000.
        const uint16_t a = static_cast<uint16_t>(data[i + 1] | (data[i + 2] << 8));
        if (op == 0x32) {
            found(a);
            continue;
        }
        // The search runs from i + 3 to i + 7, which leaves room for up to four bytes between the
        // two instructions, and stops at the first store so that one load counts once.
        for (std::size_t k = i + 3; k < size && k <= i + 3 + hl_reach; ++k) {
            const uint8_t store = data[k];
            if (store >= 0x70 && store <= 0x77 && store != 0x76) {  // LD (HL),r; 0x76 is HALT
                found(a);
                break;
            }
        }
    }
}

// Guesses the scheme from the addresses the code appears to write. Each hit on an address in a
// scheme's votes list adds a vote, and a scheme with a needs list also has to see at least one
// address from that list.
CartType detect_cart_type(const uint8_t* data, std::size_t size) {
    // Up to 16 KiB nothing is banked.
    if (size <= SLOT_CART::small_limit) return CartType::flat;
    int votes[cart_type_count] = {};
    bool needed[cart_type_count] = {};
    for_each_register_write(data, size, [&](uint16_t a) {
        for (const CartScheme& s : cart_schemes) {
            const int t = static_cast<int>(s.type);
            for (int k = 0; k < s.vote_count; ++k)
                if (s.votes[k] == a) ++votes[t];
            for (int k = 0; k < s.need_count; ++k)
                if (s.needs[k] == a) needed[t] = true;
        }
    });
    int best = -1;
    for (const CartScheme& s : cart_schemes) {
        const int t = static_cast<int>(s.type);
        if (votes[t] == 0 || (s.need_count > 0 && !needed[t])) continue;
        // The strict comparison settles a tie for the scheme that comes first in cart_schemes.
        if (best < 0 || votes[t] > votes[best]) best = t;
    }
    if (size <= SLOT_CART::flat_limit) {
        // A flat image of this size may hold such a write by chance: a banked
        // one writes its registers at least twice and starts with its header
        // (bank 0 sits at 0x4000).
        const bool header = data[0] == 'A' && data[1] == 'B';
        return best >= 0 && votes[best] >= 2 && header ? static_cast<CartType>(best) : CartType::flat;
    }
    // Above flat_limit a single vote is enough, and with no candidate cart_fallback_scheme
    // decides.
    return best >= 0 ? static_cast<CartType>(best) : cart_fallback_scheme;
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
    // A flat cartridge has no bank registers to put back, and its mapping does not change while it
    // is in the slot.
    if (scheme == CartType::flat) return;
    set_initial_banks();
    map_banks();
}

void SLOT_CART::eject() {
    std::memset(image, 0xFF, sizeof image);
    rom.clear();
    scheme = CartType::flat;
    inserted = false;
    // Comes last because the read pointers of a banked cartridge still lead into the old rom
    // contents until they are mapped again.
    map_banks();
}

void SLOT_CART::set_initial_banks() { std::memcpy(bank_regs, cart_scheme(scheme).initial_banks, sizeof bank_regs); }

void SLOT_CART::map_banks() {
    if (scheme == CartType::flat) {
        banks.map(image, 8);
        wave_visible = false;
        emit_outputs(bank_outputs, 0);
        return;
    }
    const CartScheme& s = cart_scheme(scheme);
    const uint8_t* base = rom.data();
    // Works only because the ROM holds a power of two of banks: 128 KiB in 8 KiB banks gives 16
    // banks and mask 15, so register value 0x12 shows bank 2.
    const uint32_t mask = static_cast<uint32_t>(rom.size() / s.bank_size) - 1;
    const int per_bank = static_cast<int>(s.bank_size / bank8_size);
    // The four 8 KiB slots from 0x4000 make four windows of 8 KiB or two of 16 KiB. With 16 KiB
    // banks per_bank is 2, and window 1 fills read_banks[4] and [5], which is 0x8000 to 0xBFFF.
    const int windows = 4 / per_bank;
    for (int w = 0; w < windows; ++w) {
        const uint8_t* bank = base + (bank_regs[w] & mask) * s.bank_size;
        for (int k = 0; k < per_bank; ++k) banks.read_banks[2 + w * per_bank + k] = bank + k * bank8_size;
    }
    // Relies on an earlier banks.map, done in init_device, to have filled empty_bank with 0xFF.
    for (int i : {0, 1, 6, 7}) banks.read_banks[i] = banks.empty_bank;
    wave_visible = s.wave && wave && (bank_regs[2] & 0x3F) == 0x3F;
    emit_outputs(bank_outputs, 0);
}

void SLOT_CART::mem_write8(uint32_t address, uint32_t data) {
    const uint32_t a = address & 0xFFFF;
    if (scheme == CartType::flat) {
        banks.write(a, data);
        return;
    }
    // Tested before the register map, so that while the wave device is visible a write to
    // 0x9800-0x98FF goes to it and cannot switch a bank.
    if (wave_visible && (a & 0xFF00) == 0x9800) {
        wave->mem_write8(a, data);
        return;
    }
    const int window = register_map[static_cast<int>(scheme)][a / granule];
    if (window < 0) return;
    // Keeps the whole byte; map_banks masks it to the ROM's size but tests the unmasked low six
    // bits of register 2 for wave_visible.
    bank_regs[window] = static_cast<uint8_t>(data);
    map_banks();
}

CartLoad SLOT_CART::load_cartridge(const std::string& path, CartType type) {
    // Read into a buffer of our own first: a file that fails half-way must not
    // replace the cartridge already in the slot.
    uint64_t length = 0;
    if (!data_file_length(path, &length)) return CartLoad::cannot_open;
    // Refused before the buffer is allocated, so the length in the file system cannot ask for more
    // than max_rom_size.
    if (length > max_rom_size) return CartLoad::too_large;
    std::vector<uint8_t> data(static_cast<std::size_t>(length));
    // A file that opens but is empty or short keeps what was read; the rest stays 0xFF.
    const DataFile f = read_data_file(path, data.data(), data.size());
    if (!f.opened) return CartLoad::cannot_open;
    data.resize(f.got);

    CartType chosen = type == CartType::auto_detect ? detect_cart_type(data.data(), data.size()) : type;
    if (chosen == CartType::flat) {
        // at is where the file starts in the 64 KiB image and max the most bytes taken from it. A
        // file longer than 64 KiB that is loaded as flat loses its tail.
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
        uint8_t* m = next.get();
        std::memset(m, 0xFF, image_size);
        if (!data.empty()) std::memcpy(m + at, data.data(), std::min(data.size(), max));
        // Each copy doubles the filled part, from 8 to 16, 32 and 64 KiB, so the order of the
        // three matters.
        if (length <= 0x2000) {
            std::memcpy(m + 0x2000, m, 0x2000);
            std::memcpy(m + 0x4000, m, 0x4000);
            std::memcpy(m + 0x8000, m, 0x8000);
        } else if (length <= 0x4000) {
            std::memcpy(m + 0x4000, m, 0x4000);
            std::memcpy(m + 0x8000, m, 0x8000);
        } else if (length <= 0x8000) {
            // The first half, at 0x4000, also appears at 0x0000, and the second, at 0x8000, also
            // at 0xC000.
            std::memcpy(m, m + 0x4000, 0x4000);
            std::memcpy(m + 0xC000, m + 0x8000, 0x4000);
        }
        std::memcpy(image, m, image_size);
        rom.clear();
    } else {
        // Rounds up to a power of two for the bank mask in map_banks: a 40 KiB file becomes 64
        // KiB, its last 24 KiB filled with 0xFF.
        std::size_t size = bank16_size;
        while (size < length) size <<= 1;
        data.resize(size, 0xFF);
        rom = std::move(data);
        std::memset(image, 0xFF, sizeof image);
    }
    // The scheme must be set first, since both calls below look it up.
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
    // Stored even when the image is left out, so that load_state can compare it with the cartridge
    // in the slot.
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
    // The type later indexes register_map and the scheme table, so an unknown value has to stop
    // here.
    if (kind < static_cast<uint8_t>(CartType::flat) || kind >= cart_type_count)
        return r.fail("cartridge type out of range");
    const auto type = static_cast<CartType>(kind);
    const bool banked = type != CartType::flat;
    // A banked image is a power of two of 16 KiB to 4 MiB.
    const bool size_ok = banked
                             ? rom_size >= bank16_size && rom_size <= max_rom_size && (rom_size & (rom_size - 1)) == 0
                             : rom_size == 0;
    if (!size_ok) return r.fail("cartridge size out of range");
    if (banked && !in) return r.fail("banks of an empty slot");
    if (with_image && !in) return r.fail("image of an empty slot");
    // Without its image a state keeps the cartridge in the slot, which must
    // be of the same shape.
    if (in && !with_image && (r.has_media || !inserted || type != scheme || rom_size != rom.size()))
        return r.fail("cartridge image missing");
    const size_t image_bytes = !with_image ? 0 : banked ? rom_size : sizeof image;
    if (r.checking()) {
        // Steps over the image without storing it, which still shows whether the state is long
        // enough.
        r.get_bytes(nullptr, image_bytes);
        return r.ok();
    }
    // Three cases: an image in the state replaces the contents, an empty slot clears them, and an
    // inserted cartridge saved without its image keeps what is already loaded.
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
    // The read pointers and wave_visible are not saved; they are rebuilt here from the restored
    // scheme and registers.
    map_banks();
    return true;
}
