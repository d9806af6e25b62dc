// run_steps against execute(-1) one step at a time: the same steps, clocks and
// registers, and every device call sees the PC and the run's clock as it
// would between single steps; a device that lowers the stop ends the run at
// that step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "z80_fixture.h"

namespace {

// Ports that record each access with the CPU's PC and the run's clock at the
// call; a read adds two wait cycles, a write to 0x22 requests an interrupt,
// a write to 0x10 sets the stop to 0.
struct ObservingPorts : DEVICE, PortBus {
    using DEVICE::DEVICE;
    Z80* cpu = nullptr;
    int32_t* stop = nullptr;
    const int32_t* done = nullptr;
    std::vector<std::array<uint32_t, 5>> log;
    uint32_t port_read8(uint32_t p) override {
        log.push_back({0, p, 0x40, cpu->get_pc(), static_cast<uint32_t>(*done)});
        cpu->add_wait_cycles(2);
        return 0x40;
    }
    void port_write8(uint32_t p, uint32_t d) override {
        log.push_back({1, p, d, cpu->get_pc(), static_cast<uint32_t>(*done)});
        if ((p & 0xFF) == 0x22) cpu->set_irq_line(true, false, 0);
        if ((p & 0xFF) == 0x10) *stop = 0;
    }
};

// clang-format off
const uint8_t program[] = {
    0xED, 0x56,              // IM 1
    0x21, 0x00, 0x80,        // LD HL,8000h
    0x36, 0x12,              // LD (HL),12h
    0x7E,                    // LD A,(HL)
    0xC6, 0x05,              // ADD A,5
    0xD3, 0x20,              // OUT (20h),A
    0x06, 0x03,              // LD B,3
    0x34,                    // loop: INC (HL)
    0xDB, 0x21,              // IN A,(21h)
    0x10, 0xFB,              // DJNZ loop
    0xDD, 0x21, 0x00, 0x80,  // LD IX,8000h
    0xDD, 0xCB, 0x01, 0x06,  // RLC (IX+1)
    0x11, 0x00, 0x81,        // LD DE,8100h
    0x01, 0x04, 0x00,        // LD BC,4
    0xED, 0xB0,              // LDIR
    0xFB,                    // EI
    0xD3, 0x22,              // OUT (22h),A: interrupt
    0x00,                    // NOP
    0xD3, 0x10,              // OUT (10h),A: the run ends here
    0x00, 0x00, 0x00,
};
// clang-format on

// As the scheduler's run, one execute(-1) at a time (a device may lower
// stop during a call), `done` kept as run_steps keeps it.
int32_t step_to(Z80& cpu, const int32_t& stop, int32_t& done) {
    int32_t used = 0;
    do {
        done = used;
        used += cpu.execute(-1);
    } while (used < stop);
    done = used;
    return used;
}

struct RunMachine {
    HostLink host;
    DeviceList list;
    DEVICE* memory;
    ObservingPorts* ports = new ObservingPorts(&host, &list);
    CountingInterrupts* intr = new CountingInterrupts(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    Z80* cpu = new Z80(&host, &list);
    FlatMemory* flat;
    int32_t stop = 100000, done = 0;

    explicit RunMachine(bool paged) {
        flat = paged ? new PagedFlatMemory(&host, &list) : new FlatMemory(&host, &list);
        flat->map.fetch_wait = 1;
        cpu->memory_bus = flat;
        cpu->io_bus = ports;
        cpu->intr_source = intr;
        cpu->debugger = dbg;
        ports->cpu = cpu;
        ports->stop = &stop;
        ports->done = &done;
        list.init_devices();
        list.reset_devices();
        for (size_t i = 0; i < sizeof program; ++i) flat->ram[0x100 + i] = program[i];
        const uint8_t handler[] = {0xFB, 0xED, 0x4D};  // EI; RETI
        for (size_t i = 0; i < sizeof handler; ++i) flat->ram[0x38 + i] = handler[i];
        cpu->PC = 0x0100;
        cpu->SP = 0xF000;
    }
    int32_t run_stepwise() { return step_to(*cpu, stop, done); }
};

class RunSteps : public ::testing::TestWithParam<bool> {};

TEST_P(RunSteps, MatchesSingleSteps) {
    RunMachine run(GetParam()), ref(GetParam());
    const int32_t used = run.cpu->run_steps(&run.stop, &run.done);
    const int32_t ref_used = ref.run_stepwise();
    EXPECT_EQ(used, ref_used);
    EXPECT_EQ(run.done, ref.done);
    EXPECT_EQ(run.ports->log, ref.ports->log);
    ASSERT_EQ(run.ports->log.size(), 6u);
    EXPECT_EQ(run.ports->log.back()[1] & 0xFF, 0x10u);
    EXPECT_EQ(run.intr->acknowledges, 1);
    EXPECT_EQ(run.intr->retis, ref.intr->retis);
    EXPECT_EQ(run.intr->ei_dones, ref.intr->ei_dones);
    const Z80 &a = *run.cpu, &b = *ref.cpu;
    EXPECT_EQ(a.PC, b.PC);
    EXPECT_EQ(a.prev_pc, b.prev_pc);
    EXPECT_EQ(a.cycles_left, b.cycles_left);
    for (auto pair : {&Z80::AF, &Z80::BC, &Z80::DE, &Z80::HL, &Z80::IX, &Z80::WZ}) EXPECT_EQ((a.*pair).w, (b.*pair).w);
    EXPECT_EQ(a.SP, b.SP);
    EXPECT_EQ(a.R, b.R);
    EXPECT_EQ(a.q_pc, b.q_pc);
    EXPECT_EQ(a.IFF1, b.IFF1);
    for (uint32_t addr = 0x8000; addr < 0x8108; ++addr) EXPECT_EQ(run.flat->ram[addr], ref.flat->ram[addr]) << addr;
}

INSTANTIATE_TEST_SUITE_P(Memory, RunSteps, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PageTable" : "DeviceCalls"; });

// Repeating block instructions: the run loop takes their repeats in bulk over
// plain memory.  Memory is a page table except for the writes to 0xA000-0xBFFF
// and the device address 0xC234, which are device calls that log the PC and
// the run's clock (reads with 0x100 over the byte); a write of 0x22 there
// requests an interrupt.
struct BlockMemory : PagedFlatMemory {
    explicit BlockMemory(HostLink* host, DeviceList* list) : PagedFlatMemory(host, list) {
        map.write[5] = nullptr;
        map.device_address = 0xC234;
    }
    Z80* cpu = nullptr;
    const int32_t* done = nullptr;
    std::vector<std::array<uint32_t, 4>> log;
    uint32_t mem_read8(uint32_t a) override {
        const uint32_t v = FlatMemory::mem_read8(a);
        log.push_back({a, 0x100 | v, cpu->get_pc(), static_cast<uint32_t>(*done)});
        return v;
    }
    void mem_write8(uint32_t a, uint32_t d) override {
        log.push_back({a, d, cpu->get_pc(), static_cast<uint32_t>(*done)});
        if (d == 0x22) cpu->set_irq_line(true, false, 0);
        FlatMemory::mem_write8(a, d);
    }
};

struct BlockCase {
    const char* name;
    uint8_t op;  // second byte: B0 LDIR, B8 LDDR, B1 CPIR, B9 CPDR
    uint16_t hl, de, bc;
    uint8_t a;
    std::vector<int32_t> stops;  // one run each, an interrupt requested after every run but the last
    std::vector<std::pair<uint16_t, uint8_t>> bytes;  // placed over the pattern
};

struct BlockMachine {
    HostLink host;
    DeviceList list;
    IDLE_DEVICE* ports = new IDLE_DEVICE(&host, &list);
    CountingInterrupts* intr = new CountingInterrupts(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    Z80* cpu = new Z80(&host, &list);
    BlockMemory* mem = new BlockMemory(&host, &list);
    int32_t stop = 0, done = 0;

    explicit BlockMachine(const BlockCase& c) {
        mem->map.fetch_wait = 1;
        mem->cpu = cpu;
        mem->done = &done;
        cpu->memory_bus = mem;
        cpu->io_bus = ports;
        cpu->intr_source = intr;
        cpu->debugger = dbg;
        list.init_devices();
        list.reset_devices();
        for (uint32_t i = 0; i < 0x10000; ++i)
            mem->ram[i] = static_cast<uint8_t>((i * 13 + (i >> 8)) % 255);  // never 0xFF
        // clang-format off
        const uint8_t code[] = {
            0xED, 0x56,                                      // IM 1
            0xFB,                                            // EI
            0x21, static_cast<uint8_t>(c.hl), static_cast<uint8_t>(c.hl >> 8),
            0x11, static_cast<uint8_t>(c.de), static_cast<uint8_t>(c.de >> 8),
            0x01, static_cast<uint8_t>(c.bc), static_cast<uint8_t>(c.bc >> 8),
            0x3E, c.a,                                       // LD A,n
            0xED, c.op,                                      // at 0x010E
            0x76,                                            // HALT
            0x18, 0xFD,                                      // JR to the HALT
        };
        // clang-format on
        for (size_t i = 0; i < sizeof code; ++i) mem->ram[0x100 + i] = code[i];
        const uint8_t handler[] = {0xFB, 0xED, 0x4D};  // EI; RETI
        for (size_t i = 0; i < sizeof handler; ++i) mem->ram[0x38 + i] = handler[i];
        for (auto [addr, v] : c.bytes) mem->ram[addr] = v;
        cpu->PC = 0x0100;
        cpu->SP = 0xF000;
    }
    int32_t run(bool stepwise) {
        done = 0;
        if (!stepwise) return cpu->run_steps(&stop, &done);
        return step_to(*cpu, stop, done);
    }
};

class BlockRepeats : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRepeats, MatchSingleSteps) {
    const BlockCase& c = GetParam();
    BlockMachine run(c), ref(c);
    const Z80 &a = *run.cpu, &b = *ref.cpu;
    for (size_t i = 0; i < c.stops.size(); ++i) {
        SCOPED_TRACE(i);
        run.stop = ref.stop = c.stops[i];
        EXPECT_EQ(run.run(false), ref.run(true));
        EXPECT_EQ(run.done, ref.done);
        EXPECT_EQ(a.PC, b.PC);
        EXPECT_EQ(a.prev_pc, b.prev_pc);
        EXPECT_EQ(a.cycles_left, b.cycles_left);
        for (auto pair : {&Z80::AF, &Z80::BC, &Z80::DE, &Z80::HL, &Z80::WZ}) EXPECT_EQ((a.*pair).w, (b.*pair).w);
        EXPECT_EQ(a.SP, b.SP);
        EXPECT_EQ(a.R, b.R);
        EXPECT_EQ(a.q_pc, b.q_pc);
        EXPECT_EQ(a.IFF1, b.IFF1);
        EXPECT_EQ(a.halted, b.halted);
        EXPECT_EQ(run.intr->acknowledges, ref.intr->acknowledges);
        EXPECT_EQ(run.mem->log, ref.mem->log);
        EXPECT_TRUE(std::equal(run.mem->ram, run.mem->ram + 0x10000, ref.mem->ram));
        if (i + 1 < c.stops.size()) {
            run.cpu->set_irq_line(true, false, 0);
            ref.cpu->set_irq_line(true, false, 0);
        }
    }
    EXPECT_TRUE(b.halted) << "the case should end in the HALT";
}

// The stops fall mid-way, between repeats and inside a step; 500000 runs to the end.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BlockRepeats, ::testing::Values(
    BlockCase{"LdirAcrossBanks", 0xB0, 0x9F00, 0xC100, 0x2800, 0, {1000, 50001, 500000}, {}},
    BlockCase{"LddrAcrossBanks", 0xB8, 0x6100, 0x9FFF, 0x3000, 0, {777, 64000, 500000}, {}},
    BlockCase{"LdirFill", 0xB0, 0xC000, 0xC001, 0x2000, 0, {23 * 300 + 11, 500000}, {}},
    BlockCase{"LdirOneByte", 0xB0, 0x4000, 0x5000, 1, 0, {500000}, {}},
    // Through the device page: the call sees each byte at its clock, and a
    // byte 0x22 stored there raises an interrupt mid-way.
    BlockCase{"LdirIntoDevicePage", 0xB0, 0x4000, 0x9F00, 0x400, 0, {5000, 500000},
              {{0x4180, 0x22}, {0x4181, 0x22}}},
    BlockCase{"LddrOutOfDevicePage", 0xB8, 0x7000, 0xA010, 0x100, 0, {500000}, {}},
    // The transfer rewrites its own LDIR into LDDR, which then runs back over
    // what it wrote and ends at a HALT it stored.
    BlockCase{"LdirOverItself", 0xB0, 0x5000, 0x00F0, 0x40, 0, {500000},
              {{0x501E, 0xED}, {0x501F, 0xB8}, {0x5020, 0x76}}},
    BlockCase{"CpirMatchInLaterBank", 0xB1, 0x8000, 0, 0x4000, 0xFF, {3000, 3021, 500000},
              {{0xB123, 0xFF}}},
    // Mid-way the flags are those of the last compare: H and S from each byte.
    BlockCase{"CpirFlagsMidWay", 0xB1, 0x8000, 0, 0x200, 0x30, {300, 321, 500000}, [] {
                  std::vector<std::pair<uint16_t, uint8_t>> bytes{{0x8100, 0x30}};
                  for (uint16_t a = 0x8000; a < 0x8100; ++a) bytes.push_back({a, a & 1 ? 0x4F : 0x0F});
                  return bytes;
              }()},
    BlockCase{"CpdrNoMatch", 0xB9, 0xE000, 0, 0x2100, 0xFF, {4000, 100000, 500000}, {}},
    BlockCase{"CpirFirstByte", 0xB1, 0x4000, 0, 0x100, 0x77, {500000}, {{0x4000, 0x77}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
