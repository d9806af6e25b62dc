// A V99X8 on a device list, driven through its ports the way the CPU does,
// with its interrupt output watched and a host picture registered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "video/v99x8.h"

namespace vdp_test {

constexpr int32_t Z80_IN_IRQ = 101;

// Host colours of some default palette entries (channel = (v * 31 / 7) << 3).
constexpr uint32_t BLACK = 0x000000;     // entry 1
constexpr uint32_t GREEN = 0x20D020;     // entry 2 (1,6,1)
constexpr uint32_t LT_GREEN = 0x68F868;  // entry 3 (3,7,3)
constexpr uint32_t BLUE = 0x2020F8;      // entry 4 (1,1,7)
constexpr uint32_t DK_RED = 0xB02020;    // entry 6 (5,1,1)
constexpr uint32_t RED = 0xF82020;       // entry 8 (7,1,1)
constexpr uint32_t DK_GREEN = 0x208820;  // entry 12 (1,4,1)
constexpr uint32_t WHITE = 0xF8F8F8;     // entry 15 (7,7,7)

struct IrqSink : DEVICE {
    using DEVICE::DEVICE;
    uint32_t level = 0;
    int32_t changes = 0;
    void set_signal(int32_t id, uint32_t value, uint32_t mask) override {
        if (id != Z80_IN_IRQ) return;
        level = (level & ~mask) | (value & mask);
        ++changes;
    }
};

// Takes four clocks per step, so the scheduler can run frames.
struct IdleCpu : DEVICE, Processor {
    using DEVICE::DEVICE;
    int32_t execute(int32_t) override { return 4; }
};

struct VdpFixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    Scheduler* ev;
    V99X8* vdp;
    IrqSink* irq;
    IdleCpu* cpu;
    mutable std::vector<uint32_t> picture =
        std::vector<uint32_t>(V99X8::frame_width * V99X8::frame_height, 0x12345678u);

    VdpFixture() {
        new DEVICE(&host, &list);
        ev = new Scheduler(&host, &list);
        vdp = new V99X8(&host, &list, *ev);
        irq = new IrqSink(&host, &list);
        cpu = new IdleCpu(&host, &list);
        vdp->add_output(vdp->outputs, irq, Z80_IN_IRQ, 0x01);
        ev->cpu_table[0] = {cpu, 3579545, 0, 0};
        ev->cpu_count = 1;
        list.init_devices();
        list.reset_devices();
    }

    void out(uint32_t port, uint32_t value) { vdp->port_write8(port, value); }
    uint32_t in(uint32_t port) { return vdp->port_read8(port); }

    void set_reg(int32_t r, uint32_t value) {
        out(0x99, value);
        out(0x99, 0x80 | static_cast<uint32_t>(r));
    }
    uint32_t read_status(int32_t n) {
        set_reg(15, static_cast<uint32_t>(n));
        return in(0x99);
    }
    void set_address(uint32_t address) {
        set_reg(14, address >> 14);
        out(0x99, address & 0xFF);
        out(0x99, 0x40 | ((address >> 8) & 0x3F));
    }
    // Writes bytes through port 0x98, setting the address again at each
    // 16 KiB boundary so that no mode's page carry matters.
    void poke(uint32_t address, std::initializer_list<uint8_t> bytes) {
        set_address(address);
        for (uint8_t b : bytes) {
            if ((address & 0x3FFF) == 0) set_address(address);
            out(0x98, b);
            ++address;
        }
    }
    void fill(uint32_t address, uint32_t count, uint8_t value) {
        set_address(address);
        for (uint32_t i = 0; i < count; ++i, ++address) {
            if ((address & 0x3FFF) == 0) set_address(address);
            out(0x98, value);
        }
    }
    void set_palette(int32_t index, uint32_t r, uint32_t g, uint32_t b) {
        set_reg(16, static_cast<uint32_t>(index));
        out(0x9A, r << 4 | b);
        out(0x9A, g);
    }

    void run_lines(int32_t from, int32_t to) {
        for (int32_t l = from; l < to; ++l) vdp->on_line(l, 228);
    }
    void run_frame() { run_lines(0, 262); }

    // Host pixel at column x of the scan line showing display line d, for
    // the 212-line mode with no vertical adjust (scan line d + 7).
    uint32_t at(int32_t x, int32_t d) const { return shown()[(2 * (d + 7)) * V99X8::frame_width + x]; }
    uint32_t pixel(int32_t x, int32_t row) const { return shown()[row * V99X8::frame_width + x]; }

    // What the host shows: the picture taken from the VDP whenever a frame
    // was finished since the last look; the 0x12345678 fill before any.
    const std::vector<uint32_t>& shown() const {
        if (vdp->frames_presented != frames_taken) {
            frames_taken = vdp->frames_presented;
            const Picture p = vdp->picture();
            for (int32_t row = 0; row < p.height; ++row)
                std::memcpy(picture.data() + row * V99X8::frame_width,
                            reinterpret_cast<const uint8_t*>(p.pixels) + row * p.pitch_bytes,
                            V99X8::frame_width * sizeof(uint32_t));
        }
        return picture;
    }
    mutable uint64_t frames_taken = 0;
};

}  // namespace vdp_test
