// RAM_MAPPER: the machine's RAM in slot 3-0, a memory mapper of 16 KiB
// segments.
//
// Ports 0xFC-0xFF choose the segment each page shows (0xFC page 0 ...
// 0xFF page 3); a write keeps the bits the size has, a read gives them with
// the bits above set to 1.  At power-on and reset the pages show segments
// 3, 2, 1, 0, so a program that never touches the ports sees the 64 KiB
// flat RAM.  Any power of two from 64 KiB to 4 MiB; cleared at power-on
// (init_device), kept over a reset.
#pragma once

#include <cstdint>
#include <vector>

#include "ground/bus.h"
#include "ground/device.h"

class RAM_MAPPER : public MemoryBus, public PortBus, public DEVICE {
public:
    static constexpr uint32_t segment_size = 0x4000;
    static constexpr uint32_t default_kib = 128, min_kib = 64, max_kib = 4096;
    static bool valid_kib(uint32_t kib) { return kib >= min_kib && kib <= max_kib && (kib & (kib - 1)) == 0; }

    using DEVICE::DEVICE;
    // Before init_device; a size valid_kib refuses keeps the default.
    void set_size_kib(uint32_t kib) {
        if (valid_kib(kib)) size_kib = kib;
    }
    void init_device() override;
    void reset_device() override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    void mem_write8(uint32_t address, uint32_t data) override { ram[offset(address)] = static_cast<uint8_t>(data); }
    uint32_t mem_read8(uint32_t address) override { return ram[offset(address)]; }
    const uint8_t* direct_read_bank(uint32_t bank) override { return ram.data() + offset((bank & 7) << 13); }
    uint8_t* direct_write_bank(uint32_t bank) override { return ram.data() + offset((bank & 7) << 13); }
    void port_write8(uint32_t port, uint32_t data) override;
    uint32_t port_read8(uint32_t port) override;

    uint32_t segments() const { return size_kib / 16; }
    // The byte an address shows through the pages as they are now.
    uint8_t& at(uint32_t address) { return ram[offset(address)]; }
    // A byte of segment n (the debugger's view of every segment).
    uint8_t& in_segment(uint32_t n, uint32_t offset_in_segment) {
        return ram[(n % segments()) * segment_size + (offset_in_segment & (segment_size - 1))];
    }

    // MEMORY_IN_BANKS_CHANGED: the pages show other segments.
    OutputList bank_outputs;
    uint32_t size_kib = default_kib;
    uint8_t page_segment[4] = {3, 2, 1, 0};
    std::vector<uint8_t> ram;

private:
    std::size_t offset(uint32_t address) const {
        address &= 0xFFFF;
        return std::size_t{page_segment[address >> 14]} * segment_size + (address & (segment_size - 1));
    }
};
