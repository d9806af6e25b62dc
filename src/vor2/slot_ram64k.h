// SLOT_RAM64K: the machine's 64 KiB of RAM, in slot 3-0.  Cleared at power-on
// (init_device), kept over a reset.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"

class SLOT_RAM64K : public MemoryBus, public DEVICE {
public:
    using DEVICE::DEVICE;
    void init_device() override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    void mem_write8(uint32_t address, uint32_t data) override { ram[address & 0xFFFF] = static_cast<uint8_t>(data); }
    uint32_t mem_read8(uint32_t address) override { return ram[address & 0xFFFF]; }
    const uint8_t* direct_read_bank(uint32_t bank) override { return ram + (bank & 7) * 0x2000; }
    uint8_t* direct_write_bank(uint32_t bank) override { return ram + (bank & 7) * 0x2000; }

    uint8_t ram[0x10000];
};
