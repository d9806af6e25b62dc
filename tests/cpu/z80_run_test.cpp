// run_steps against execute(-1) one step at a time: the same steps, clocks and
// registers, and every device call sees the PC and the run's clock as it
// would between single steps; a device that lowers the stop ends the run at
// that step.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "z80_fixture.h"

namespace {

// Ports that record each access with the CPU's PC and the run's clock at the
// call; a read adds two wait cycles, a write to 0x22 requests an interrupt,
// a write to 0x10 sets the stop to 0.
struct ObservingPorts : DEVICE {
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
        flat->fetch_wait = 1;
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
    // As the scheduler's run, one execute(-1) at a time.
    int32_t run_stepwise() {
        int32_t used = 0;
        do {
            done = used;
            used += cpu->execute(-1);
        } while (used < stop);
        done = used;
        return used;
    }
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

}  // namespace
