// SLOT_CART: a cartridge slot (primary slots 1 and 2).  Empty, it reads 0xFF
// everywhere.
//
// A flat image of up to 64 KiB fills the whole slot; smaller images are
// mirrored to fill it.  A banked image (up to 4 MiB, padded with 0xFF to a
// power of two) shows its banks in 0x4000-0xBFFF through bank registers that
// the program sets by writing a bank number into the cartridge's ROM.  The
// schemes' bank sizes, registers and initial banks are the records of
// cart_schemes (ground/cart_type.h):
//   bank8        four 8 KiB windows 0x4000/0x6000/0x8000/0xA000, registers at
//                0x6000/0x6800/0x7000/0x7800 (2 KiB each); banks 0, 0, 0, 0
//   bank16       two 16 KiB windows 0x4000/0x8000, registers at 0x6000-0x67FF
//                and 0x7000-0x77FF; banks 0, 0
//   bank8-fixed  0x4000 always bank 0; 0x6000-0x7FFF, 0x8000-0x9FFF and
//                0xA000-0xBFFF select the banks of 0x6000, 0x8000 and
//                0xA000; banks 0, 1, 2, 3
//   bank8-wave   registers at 0x5000/0x7000/0x9000/0xB000 (2 KiB each);
//                banks 0, 1, 2, 3; while the register of 0x8000 has its low
//                6 bits set, 0x9800-0x98FF shows the wave sound chip
// A bank number wraps at the image's bank count.  Outside 0x4000-0xBFFF a
// banked cartridge reads 0xFF; writes that select nothing are ignored.
//
// The wave sound chip is a device of its own (`wave`, set by the machine);
// the slot forwards the accesses of its window to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/bus.h"
#include "ground/cart_type.h"
#include "ground/device.h"
#include "vor2/rom_banks.h"

// The scheme for an image: flat up to 16 KiB; above, the banked scheme whose
// bank registers the image's code writes most often (the votes and needs of
// cart_schemes), but up to 64 KiB only with two such writes and the "AB"
// header at offset 0, flat otherwise; above 64 KiB bank16 when no scheme
// has a vote.
CartType detect_cart_type(const uint8_t* data, std::size_t size);

class SLOT_CART : public MemoryBus, public DEVICE {
public:
    static constexpr std::size_t image_size = 0x10000;
    static constexpr std::size_t small_limit = 0x4000;
    static constexpr std::size_t flat_limit = 0x10000;
    static constexpr std::size_t max_rom_size = cart_max_size;

    using DEVICE::DEVICE;
    void init_device() override;
    // The image travels in the chunk when the writer includes media; without
    // it the slot keeps the image it holds (rewind snapshots of one cartridge).
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    // Banked cartridges return to their initial banks.
    void reset_device() override;
    void mem_write8(uint32_t address, uint32_t data) override;
    uint32_t mem_read8(uint32_t address) override {
        if (wave_visible && (address & 0xFF00) == 0x9800) return wave->mem_read8(address);
        return banks.read(address);
    }
    // Plain memory for a page table: every read bank but the one the wave
    // chip shows in; a flat image's write banks (a banked image's writes set
    // bank registers).
    const uint8_t* direct_read_bank(uint32_t bank) override {
        return wave_visible && (bank & 7) == 4 ? nullptr : banks.read_bank(bank);
    }
    uint8_t* direct_write_bank(uint32_t bank) override {
        return scheme == CartType::flat ? banks.write_bank(bank) : nullptr;
    }

    // Loads a cartridge image, mapped as type says (auto_detect: as
    // detect_cart_type says).  Flat: 8 KiB and 16 KiB images repeat over the
    // whole space, 16-32 KiB images sit at 0x4000 with 0x0000 and 0xC000
    // mirroring their halves, longer ones fill it from 0x0000 (a tail past
    // 64 KiB is ignored).  What a short or empty file lacks reads 0xFF.  The
    // slot stays as it was when the file cannot be opened (or is not a
    // regular file) or is larger than 4 MiB.
    CartLoad load_cartridge(const std::string& path, CartType type = CartType::auto_detect);
    // Empties the slot: reads 0xFF everywhere.
    void eject();
    // Points the read banks at the windows' banks as scheme and bank_regs
    // say, and shows or hides the wave chip; the one place a bank register
    // change takes effect (call it after setting them directly).
    void map_banks();
    // Told (value 0) after each change of what a bank shows.
    OutputList bank_outputs;

    RomBanks banks;
    uint8_t image[image_size];  // the flat image
    std::vector<uint8_t> rom;   // the banked image, a power of two of at least 16 KiB
    bool inserted = false;
    CartType scheme = CartType::flat;  // the mapping in use
    // Banked: the bank register of each window from 0x4000 (8 KiB windows;
    // bank16 uses the first two for its 16 KiB windows).  As written: the
    // bank count wraps them only when they are mapped.
    uint8_t bank_regs[4] = {};
    MemoryBus* wave = nullptr;  // the wave sound chip of bank8-wave cartridges
    bool wave_visible = false;  // 0x9800-0x98FF shows the wave chip

private:
    void set_initial_banks();
};
