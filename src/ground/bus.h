// The two 8-bit buses a processor reaches devices through.
//
// A device that answers memory accesses implements MemoryBus, one that
// answers port accesses PortBus; a device answers only what it serves (the
// defaults are an open bus: reads 0xFF, writes ignored).  Addresses are the
// processor's own (16 bits on the Z80; a port address carries the upper byte
// the instruction puts on the bus).
#pragma once

#include <cstdint>

// A memory device's page table for the processor: per 8 KiB bank a pointer
// to the bytes reads see and one to where writes go; a null pointer, and the
// one address `device_address`, need a call to the device.  An opcode fetch
// through the table costs fetch_wait wait cycles.
struct MemoryMap {
    static constexpr int banks = 8;
    const uint8_t* read[banks] = {};
    uint8_t* write[banks] = {};
    uint32_t device_address = 0x10000;  // none
    int32_t fetch_wait = 0;
};

class MemoryBus {
public:
    virtual void mem_write8(uint32_t, uint32_t) {}
    virtual uint32_t mem_read8(uint32_t) { return 0xFF; }
    // An opcode fetch (M1): the byte, and in *wait the wait cycles it costs.
    virtual uint32_t fetch_opcode(uint32_t addr, int32_t* wait) {
        *wait = 0;
        return mem_read8(addr);
    }
    // Plain memory behind the 8 KiB bank of an address (address >> 13): the
    // bytes reads return and where writes go, for a page table to use
    // without calling the device.  Null: every access needs the device.  A
    // pointer stays good until the device maps its banks anew.
    virtual const uint8_t* direct_read_bank(uint32_t) { return nullptr; }
    virtual uint8_t* direct_write_bank(uint32_t) { return nullptr; }
    // The page table of a memory device that keeps one, or null.
    virtual const MemoryMap* memory_map() const { return nullptr; }

protected:
    MemoryBus() = default;
    MemoryBus(const MemoryBus&) = default;
    MemoryBus& operator=(const MemoryBus&) = default;
    ~MemoryBus() = default;
};

class PortBus {
public:
    virtual void port_write8(uint32_t, uint32_t) {}
    virtual uint32_t port_read8(uint32_t) { return 0xFF; }

protected:
    PortBus() = default;
    PortBus(const PortBus&) = default;
    PortBus& operator=(const PortBus&) = default;
    ~PortBus() = default;
};
