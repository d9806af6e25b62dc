// The VOR2 buses on the processor's path: every memory access goes through
// MEMORY to a slot device, every port access through IO's table.
#include <benchmark/benchmark.h>

#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "vor2/i8255.h"
#include "vor2/io.h"
#include "vor2/memory.h"
#include "vor2/ram_mapper.h"
#include "vor2/slot_rommain.h"

namespace {

struct Buses {
    HostLink host;
    DeviceList list;
    MEMORY* memory;
    IO* io;
    I8255* ppi;
    Buses() {
        auto* open_bus = new IDLE_DEVICE(&host, &list);
        auto* ev = new Scheduler(&host, &list);
        ev->cpu_table[0] = {nullptr, 3579545, 0, 0};
        ev->cpu_count = 1;
        memory = new MEMORY(&host, &list, *open_bus);
        auto* rom = new SLOT_ROMMAIN(&host, &list);
        auto* ram = new RAM_MAPPER(&host, &list);
        io = new IO(&host, &list, *open_bus);
        ppi = new I8255(&host, &list);
        memory->expanded[3] = true;
        memory->slot_devices[0] = rom;
        memory->slot_devices[12] = ram;
        io->map_ports(ppi, 0xA8, 0xAB);
        host.program_dir = "/nonexistent/";
        list.init_devices();
        list.reset_devices();
        memory->set_signal(0, 0xF0, 0xFF);  // ROM in pages 0-1, RAM in pages 2-3
    }
};

// One pass over the 64 KiB address space: half ROM, half RAM, reads and writes.
void BM_MemoryAccess(benchmark::State& state) {
    Buses b;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a = 0; a < 0x10000; ++a) {
            int32_t wait;
            sum += b.memory->fetch_opcode(a, &wait);
            b.memory->mem_write8(a, sum);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 0x10000 * 2);
}
BENCHMARK(BM_MemoryAccess);

// IN and OUT of the PPI through the port table.
void BM_PortAccess(benchmark::State& state) {
    Buses b;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 4096; ++i) {
            b.io->port_write8(0xAA | (i << 8), i & 0x0F);
            sum += b.io->port_read8(0xA9);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 4096 * 2);
}
BENCHMARK(BM_PortAccess);

}  // namespace
