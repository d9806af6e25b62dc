/*
 * Decodes the slot registers into page_devices and asks each page's device for its direct banks.
 * The map is derived data, so a change of registers, pages or banks must end in rebuild_map. Slot
 * selection and the write to 0xFFFF get there through rebuild_pages; reset_device and load_state
 * set the pages themselves.
 */
#include "vor2/memory.h"

#include <cstring>

#include "ground/state.h"

MEMORY::MEMORY(HostLink* frontend_, DeviceList* machine_, MemoryBus& unmapped) : DEVICE(frontend_, machine_) {
    for (auto& d : slot_devices) d = &unmapped;
    for (auto& d : page_devices) d = &unmapped;
    map.fetch_wait = 1;
}

// The PPI's reset clears port A: the primary slot register reads 0 and every
// page, 0xFFFF included, is slot 0 until the program selects another.  The
// expanded slot's own register is cleared by the reset line too.
void MEMORY::reset_device() {
    primary_slot_reg = 0;
    std::memset(secondary_slot_regs, 0, sizeof secondary_slot_regs);
    for (auto& d : page_devices) d = slot_devices[0];
    rebuild_map();
}

void MEMORY::rebuild_pages() {
    for (int p = 0; p < 4; ++p) {
        const int s = (primary_slot_reg >> (2 * p)) & 3;
        // With primary_slot_reg 0xF0 and secondary_slot_regs[3] 0x40, pages 2 and 3 both have s =
        // 3; page 2 gets t = 0 and entry 12, page 3 gets t = 1 and entry 13.
        const int t = expanded[s] ? (secondary_slot_regs[s] >> (2 * p)) & 3 : 0;
        page_devices[p] = slot_devices[s * 4 + t];
    }
    rebuild_map();
}

void MEMORY::rebuild_map() {
    for (uint32_t b = 0; b < MemoryMap::banks; ++b) {
        MemoryBus* d = page_devices[b >> 1];
        map.read[b] = d->direct_read_bank(b);
        map.write[b] = d->direct_write_bank(b);
    }
    // 0x10000 lies one past the last 16-bit address, so no access matches it when the slot in page
    // 3 has no register.
    map.device_address = expanded[primary_slot_reg >> 6] ? 0xFFFF : 0x10000;
}

void MEMORY::mem_write8(uint32_t address, uint32_t data) {
    const uint32_t a = address & 0xFFFF;
    if (a == 0xFFFF) {
        const int s = primary_slot_reg >> 6;
        if (expanded[s]) {
            secondary_slot_regs[s] = static_cast<uint8_t>(data);
            rebuild_pages();
            return;
        }
    }
    page_devices[a >> 14]->mem_write8(a, data);
}

uint32_t MEMORY::mem_read8(uint32_t address) {
    const uint32_t a = address & 0xFFFF;
    if (a == 0xFFFF) {
        const int s = primary_slot_reg >> 6;
        if (expanded[s]) return ~secondary_slot_regs[s] & 0xFFu;
    }
    return page_devices[a >> 14]->mem_read8(a);
}

void MEMORY::set_signal(int32_t id, uint32_t data, uint32_t) {
    if (id == MEMORY_IN_BANKS_CHANGED) {
        rebuild_map();
        return;
    }
    if (id != MEMORY_IN_SLOT_SELECT) return;
    primary_slot_reg = static_cast<uint8_t>(data);
    rebuild_pages();
}

bool MEMORY::save_state(StateWriter& w) {
    w.begin("MEM ");
    w.put(primary_slot_reg);
    w.put_array(secondary_slot_regs);
    // Pages as shown, as slot numbers: after a reset they show slot 0 until
    // the slot register is written again.
    for (MemoryBus* page : page_devices) {
        // The first match counts: where entries 13 and 14 hold the same empty device, either is
        // saved as 13 and loads as that device. A page found nowhere gives 16, which load_state
        // refuses.
        int index = 0;
        while (index < 16 && slot_devices[index] != page) ++index;
        w.put<uint8_t>(static_cast<uint8_t>(index));
    }
    return true;
}

bool MEMORY::load_state(StateReader& r) {
    if (!r.begin("MEM ")) return false;
    const auto primary = r.get<uint8_t>();
    uint8_t secondary[4];
    r.get_array(secondary);
    uint8_t pages[4];
    r.get_array(pages);
    for (uint8_t p : pages)
        if (p >= 16) return r.fail("page shows no slot");
    // Everything is read and checked into locals first, so a failed or check-only load leaves the
    // mapping alone.
    if (!r.ok() || r.checking()) return r.ok();
    primary_slot_reg = primary;
    std::memcpy(secondary_slot_regs, secondary, sizeof secondary);
    for (int p = 0; p < 4; ++p) page_devices[p] = slot_devices[pages[p]];
    rebuild_map();
    return true;
}
