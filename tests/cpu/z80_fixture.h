// A Z80 on flat RAM with a fetch wait of 1 (as the machine's memory answers),
// a port device that records accesses and an interrupt source that counts
// its notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cpm_machine.h"

struct RecordingPorts : DEVICE, PortBus {
    using DEVICE::DEVICE;
    struct Access {
        bool write;
        uint32_t port, data;
    };
    std::vector<Access> log;
    uint8_t input = 0x5A;
    uint32_t port_read8(uint32_t p) override {
        log.push_back({false, p, input});
        return input;
    }
    void port_write8(uint32_t p, uint32_t d) override { log.push_back({true, p, d}); }
};

struct CountingInterrupts : DEVICE, InterruptSource {
    using DEVICE::DEVICE;
    uint32_t vector = 0xFF;  // this machine's data bus floats high
    int acknowledges = 0, retis = 0, ei_dones = 0;
    uint32_t irq_acknowledge() override {
        ++acknowledges;
        return vector;
    }
    void on_reti() override { ++retis; }
    void on_ei_done() override { ++ei_dones; }
};

struct Z80Fixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    IDLE_DEVICE* null_device = new IDLE_DEVICE(&host, &list);
    FlatMemory* mem = new FlatMemory(&host, &list);
    RecordingPorts* ports = new RecordingPorts(&host, &list);
    CountingInterrupts* intr = new CountingInterrupts(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    Z80* cpu = new Z80(&host, &list);

    Z80Fixture() {
        mem->map.fetch_wait = 1;
        cpu->memory_bus = mem;
        cpu->io_bus = ports;
        cpu->intr_source = intr;
        cpu->debugger = dbg;
        list.init_devices();
        list.reset_devices();
        cpu->SP = 0xF000;
    }

    void load(uint16_t addr, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem->ram[addr++] = b;
    }
    // Loads a program at 0x0100 and points PC at it.
    void program(std::initializer_list<uint8_t> bytes) {
        load(0x0100, bytes);
        cpu->PC = 0x0100;
    }
    int32_t step() { return cpu->execute(-1); }
    uint16_t word_at(uint16_t a) const { return static_cast<uint16_t>(mem->ram[a] | mem->ram[(a + 1) & 0xFFFF] << 8); }
};
