// A bare Z80 on a flat 64 KiB RAM with the part of CP/M that the instruction
// exercisers call: BDOS functions 2 (print E) and 9 (print the '$'-terminated
// string at DE) at address 5, warm boot (a jump to 0) ends the program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/device.h"
#include "ground/host_link.h"

// Flat RAM behind a page table with no banks (every access a call); every
// opcode fetch reports the table's fetch_wait, the wait the CPU also charges
// to an interrupt acknowledge.
struct FlatMemory : DEVICE, MemoryBus {
    using DEVICE::DEVICE;
    uint8_t ram[65536] = {};
    MemoryMap map;

    uint32_t mem_read8(uint32_t a) override { return ram[a & 0xFFFF]; }
    void mem_write8(uint32_t a, uint32_t d) override { ram[a & 0xFFFF] = static_cast<uint8_t>(d); }
    uint32_t fetch_opcode(uint32_t a, int32_t* wait) override {
        *wait = map.fetch_wait;
        return ram[a & 0xFFFF];
    }
    const MemoryMap* memory_map() const override { return &map; }
};

// The same RAM offered through the page table's banks too, as the machine's
// memory offers its plain banks: the processor reads and writes it without a
// call.
struct PagedFlatMemory : FlatMemory {
    explicit PagedFlatMemory(HostLink* host, DeviceList* list) : FlatMemory(host, list) {
        for (int b = 0; b < MemoryMap::banks; ++b) map.read[b] = map.write[b] = ram + b * 0x2000;
    }
};

// The CP/M machine's memory: fetching the opcode at the BDOS entry (address
// 5) notes the call and ends the CPU's run after that instruction.
struct CpmMemory : PagedFlatMemory {
    explicit CpmMemory(HostLink* host, DeviceList* list) : PagedFlatMemory(host, list) { map.device_address = 5; }
    uint32_t fetch_opcode(uint32_t a, int32_t* wait) override {
        if (a == 5) {
            bdos_called = true;
            if (run_stop) *run_stop = 0;
        }
        return PagedFlatMemory::fetch_opcode(a, wait);
    }
    bool bdos_called = false;
    int32_t* run_stop = nullptr;
};

class CpmMachine {
public:
    CpmMachine() {
        null_device = new IDLE_DEVICE(&host, &list);
        memory = new CpmMemory(&host, &list);
        debugger = new DEBUGGER(&host, &list);
        cpu = new Z80(&host, &list);
        cpu->memory_bus = memory;
        cpu->io_bus = null_device;
        cpu->debugger = debugger;
        list.init_devices();
        list.reset_devices();
    }

    // Loads a .com image at 0x0100; false if the file is missing or too big.
    bool load(const char* path, std::string& error) {
        FILE* f = std::fopen(path, "rb");
        if (!f) {
            error = std::string("cannot open ") + path;
            return false;
        }
        size_t n = std::fread(memory->ram + 0x100, 1, 0xF000 - 0x100 + 1, f);
        bool too_big = n > 0xF000 - 0x100;
        std::fclose(f);
        if (n == 0 || too_big) {
            error = std::string(path) + (n == 0 ? " is empty" : " does not fit below 0xF000");
            return false;
        }
        memory->ram[0x0000] = 0x76;  // warm boot: HALT, where a run stops
        memory->ram[0x0005] = 0xC9;  // RET from the BDOS entry
        memory->ram[0x0006] = 0x00;  // top of the program's memory: 0xF000
        memory->ram[0x0007] = 0xF0;
        cpu->reset_device();
        cpu->PC = 0x0100;
        cpu->SP = 0xF000;
        return true;
    }

    // Runs until warm boot or until max_clocks have run; each BDOS print goes
    // to out (and to stdout when echo is set).  Returns false when the clock
    // limit ended the run.  The CPU runs as the scheduler runs it, many
    // instructions per run_steps call; with stepwise set, one execute(-1)
    // per instruction instead, and steps counts them.
    bool run(uint64_t max_clocks, bool echo) {
        if (stepwise) {
            while (clocks < max_clocks) {
                if (cpu->PC == 0x0005) bdos(echo);
                if (cpu->PC == 0x0000) return true;
                clocks += static_cast<uint32_t>(cpu->execute(-1));
                ++steps;
            }
            return false;
        }
        int32_t stop = 0, done = 0;
        bool finished = false;
        memory->run_stop = &stop;
        while (!finished && clocks < max_clocks) {
            stop = static_cast<int32_t>(std::min<uint64_t>(max_clocks - clocks, 1 << 20));
            clocks += static_cast<uint32_t>(cpu->run_steps(&stop, &done));
            if (memory->bdos_called) {
                memory->bdos_called = false;
                bdos(echo);  // after the RET, which leaves C and DE alone
            }
            finished = cpu->halted && cpu->PC == 0x0000;
        }
        memory->run_stop = nullptr;
        return finished;
    }

    HostLink host;
    DeviceList list;
    IDLE_DEVICE* null_device;
    CpmMemory* memory;
    DEBUGGER* debugger;
    Z80* cpu;
    std::string out;
    uint64_t clocks = 0;
    bool stepwise = false;
    uint64_t steps = 0;  // counted when stepwise

private:
    void put(char c, bool echo) {
        out += c;
        if (echo) {
            std::putchar(c);
            if (c == '\n') std::fflush(stdout);
        }
    }

    void bdos(bool echo) {
        switch (cpu->BC.b.l) {
        case 2: put(static_cast<char>(cpu->DE.b.l), echo); break;
        case 9:
            for (uint32_t a = cpu->DE.w, n = 0; n < 0x10000 && memory->ram[a & 0xFFFF] != '$'; ++a, ++n)
                put(static_cast<char>(memory->ram[a & 0xFFFF]), echo);
            break;
        default: break;
        }
    }
};
