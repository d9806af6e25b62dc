// MEMORY: the slot mapper in front of the Z80's 64 KiB address space.
//
// Four 16 KiB pages each show one of four primary slots (PPI port A, two bits
// per page); an expanded primary slot is cut into four secondary slots by its
// own register, written at 0xFFFF and read back there complemented.  Every
// access is forwarded, with its full 16-bit address, to the slot device shown
// in the page.  Opcode fetches cost one wait cycle (the M1 wait).
//
// The page table (memory_map) holds, per 8 KiB bank, the plain memory the
// slot device shown there offers (direct_read_bank / direct_write_bank), so
// the processor reads and writes it without a call; the other banks, and
// 0xFFFF while it is a secondary slot register, go to the device.  The slot
// registers rebuild it; a slot device whose banks change (a cartridge's bank
// register, a cartridge inserted or removed) sends MEMORY_IN_BANKS_CHANGED.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"

// Signal id of the primary slot register (PPI port A); the mask is not applied.
constexpr int32_t MEMORY_IN_SLOT_SELECT = 0;
// Id 1: a slot device changed what one of its banks shows.
constexpr int32_t MEMORY_IN_BANKS_CHANGED = 1;

class MEMORY : public MemoryBus, public DEVICE {
public:
    // Every slot and page starts on `unmapped` (the machine's null device,
    // so an unfilled slot reads 0xFF).
    MEMORY(HostLink* frontend, DeviceList* machine, MemoryBus& unmapped);

    void reset_device() override;
    void mem_write8(uint32_t address, uint32_t data) override;
    uint32_t mem_read8(uint32_t address) override;
    uint32_t fetch_opcode(uint32_t address, int32_t* wait) override {
        *wait = 1;
        return mem_read8(address);
    }
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    // The slot registers; the slot map is wiring.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // The pages and the page table, from the slot registers and the slot
    // devices' banks as they are now.
    void rebuild_pages();
    const MemoryMap* memory_map() const override { return &map; }

    void rebuild_map();

    MemoryBus* slot_devices[16];  // primary * 4 + secondary
    MemoryBus* page_devices[4];
    bool expanded[4] = {};
    uint8_t primary_slot_reg = 0;
    uint8_t secondary_slot_regs[4] = {};
    MemoryMap map;
};
