#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "cpu/z80_tables.h"
#include "ground/scheduler.h"
#include "ground/state.h"
#include "z80_fixture.h"

namespace {

constexpr uint8_t S = 0x80, Z = 0x40, Y = 0x20, H = 0x10, X = 0x08, P = 0x04, N = 0x02, C = 0x01;

// ---------------------------------------------------------------------------
// Cycles of one step, fetch waits (1 per M1 byte) included.

struct CycleCase {
    const char* name;
    std::vector<uint8_t> code;
    std::function<void(Z80&)> setup;
    int32_t cycles;
    uint16_t pc_after;
};

class Cycles : public Z80Fixture, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(Cycles, OneStep) {
    const CycleCase& c = GetParam();
    for (size_t i = 0; i < c.code.size(); ++i) mem->ram[0x100 + i] = c.code[i];
    cpu->PC = 0x100;
    load(0xF000, {0x34, 0x12});  // a return address on the stack
    if (c.setup) c.setup(*cpu);
    EXPECT_EQ(step(), c.cycles);
    EXPECT_EQ(cpu->PC, c.pc_after);
}

auto flags = [](uint8_t f) { return [f](Z80& z) { z.AF.b.l = f; }; };

INSTANTIATE_TEST_SUITE_P(
    Z80, Cycles,
    ::testing::Values(
        CycleCase{"Nop", {0x00}, nullptr, 4 + 1, 0x101},
        CycleCase{"LdBcImm", {0x01, 0x34, 0x12}, nullptr, 10 + 1, 0x103},
        CycleCase{"DdWithoutIndexForm", {0xDD, 0x00}, nullptr, 4 + 4 + 2, 0x102},
        CycleCase{"JrNzTaken", {0x20, 0x05}, flags(0), 12 + 1, 0x107},
        CycleCase{"JrNzNotTaken", {0x20, 0x05}, flags(Z), 7 + 1, 0x102},
        CycleCase{"DjnzTaken", {0x10, 0xFE}, [](Z80& z) { z.BC.b.h = 2; }, 13 + 1, 0x100},
        CycleCase{"DjnzNotTaken", {0x10, 0xFE}, [](Z80& z) { z.BC.b.h = 1; }, 8 + 1, 0x102},
        CycleCase{"CallZTaken", {0xCC, 0x00, 0x20}, flags(Z), 17 + 1, 0x2000},
        CycleCase{"CallZNotTaken", {0xCC, 0x00, 0x20}, flags(0), 10 + 1, 0x103},
        CycleCase{"RetCTaken", {0xD8}, flags(C), 11 + 1, 0x1234},
        CycleCase{"RetCNotTaken", {0xD8}, flags(0), 5 + 1, 0x101}, CycleCase{"RstFF", {0xFF}, nullptr, 11 + 1, 0x0038},
        CycleCase{"ExSpHl", {0xE3}, nullptr, 19 + 1, 0x101}, CycleCase{"RlcB", {0xCB, 0x00}, nullptr, 8 + 2, 0x102},
        CycleCase{"RlcMemHl", {0xCB, 0x06}, nullptr, 15 + 2, 0x102},
        CycleCase{"BitMemHl", {0xCB, 0x46}, nullptr, 12 + 2, 0x102},
        CycleCase{"InAImm", {0xDB, 0x99}, nullptr, 11 + 1, 0x102},
        CycleCase{"OutCA", {0xED, 0x79}, nullptr, 12 + 2, 0x102},
        CycleCase{"SbcHlBc", {0xED, 0x42}, nullptr, 15 + 2, 0x102},
        CycleCase{"LdAI", {0xED, 0x57}, nullptr, 9 + 2, 0x102}, CycleCase{"Rrd", {0xED, 0x67}, nullptr, 18 + 2, 0x102},
        CycleCase{"Retn", {0xED, 0x45}, nullptr, 14 + 2, 0x1234},
        CycleCase{"AddIxBc", {0xDD, 0x09}, nullptr, 15 + 2, 0x102},
        CycleCase{"LdIxImm", {0xDD, 0x21, 0x00, 0x40}, nullptr, 14 + 2, 0x104},
        CycleCase{"IncIxh", {0xDD, 0x24}, nullptr, 8 + 2, 0x102},
        CycleCase{"AddAIyl", {0xFD, 0x85}, nullptr, 8 + 2, 0x102},
        CycleCase{"LdIxlImm", {0xDD, 0x2E, 0x07}, nullptr, 11 + 2, 0x103},
        CycleCase{"IncMemIx", {0xDD, 0x34, 0x05}, nullptr, 23 + 2, 0x103},
        CycleCase{"LdMemIyImm", {0xFD, 0x36, 0xFE, 0x55}, nullptr, 19 + 2, 0x104},
        CycleCase{"AddAMemIx", {0xDD, 0x86, 0x01}, nullptr, 19 + 2, 0x103},
        CycleCase{"ExSpIx", {0xDD, 0xE3}, nullptr, 23 + 2, 0x102},
        CycleCase{"JpIx", {0xDD, 0xE9}, [](Z80& z) { z.IX.w = 0x3000; }, 8 + 2, 0x3000},
        CycleCase{"IndexCbShift", {0xDD, 0xCB, 0x05, 0x23}, nullptr, 23 + 2, 0x104},
        CycleCase{"IndexCbBit", {0xDD, 0xCB, 0x05, 0x46}, nullptr, 20 + 2, 0x104}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Fixture, LdirTakesOneStepPerByteAndClearsPvAtTheEnd) {
    program({0xED, 0xB0});
    load(0x4000, {1, 2, 3});
    cpu->HL.w = 0x4000;
    cpu->DE.w = 0x5000;
    cpu->BC.w = 3;
    EXPECT_EQ(step(), 21 + 2);
    EXPECT_EQ(cpu->PC, 0x100);
    EXPECT_EQ(cpu->WZ.w, 0x101);
    EXPECT_TRUE(cpu->AF.b.l & P);
    EXPECT_EQ(step(), 21 + 2);
    EXPECT_EQ(step(), 16 + 2);
    EXPECT_EQ(cpu->PC, 0x102);
    EXPECT_EQ(cpu->BC.w, 0);
    EXPECT_FALSE(cpu->AF.b.l & P);
    EXPECT_EQ(mem->ram[0x5000], 1);
    EXPECT_EQ(mem->ram[0x5002], 3);
    EXPECT_EQ(cpu->HL.w, 0x4003);
    EXPECT_EQ(cpu->DE.w, 0x5003);
}

TEST_F(Z80Fixture, CpirStopsAtTheMatchWithPvStillSet) {
    program({0xED, 0xB1});
    load(0x4000, {0x11, 0x33, 0x55});
    cpu->AF.b.h = 0x33;
    cpu->HL.w = 0x4000;
    cpu->BC.w = 3;
    EXPECT_EQ(step(), 21 + 2);
    EXPECT_EQ(step(), 16 + 2);
    EXPECT_EQ(cpu->PC, 0x102);
    EXPECT_EQ(cpu->BC.w, 1);
    EXPECT_EQ(cpu->HL.w, 0x4002);
    EXPECT_TRUE(cpu->AF.b.l & Z);
    EXPECT_TRUE(cpu->AF.b.l & P);
}

// Undefined ED opcodes fetch two opcode bytes and change nothing else.
TEST_F(Z80Fixture, UndefinedEdOpcodesAreTwoFetchNoOperations) {
    const std::vector<uint8_t> cases[] = {
        {0xED, 0x77},              // would store A at (HL) as LD (HL),A
        {0xED, 0x01, 0x34, 0x12},  // would load BC as LD BC,nn
        {0xED, 0x80},              // would add B to A
        {0xED, 0xFF},              // would push PC as RST 38
        {0xED, 0x00},
    };
    for (const auto& code : cases) {
        SCOPED_TRACE(testing::Message() << "ED " << std::hex << int(code[1]));
        for (size_t i = 0; i < code.size(); ++i) mem->ram[0x100 + i] = code[i];
        cpu->PC = 0x100;
        cpu->AF.w = 0x12FF;
        cpu->BC.w = 0x0304;
        cpu->HL.w = 0x4000;
        cpu->WZ.w = 0x5555;
        const uint8_t r = cpu->R;
        const uint16_t sp = cpu->SP;
        std::vector<uint8_t> ram(std::begin(mem->ram), std::end(mem->ram));
        EXPECT_EQ(step(), 8 + 2);
        EXPECT_EQ(cpu->PC, 0x102);
        EXPECT_EQ(cpu->prev_pc, 0x100);
        EXPECT_EQ(cpu->R, static_cast<uint8_t>(r + 2));
        EXPECT_EQ(cpu->AF.w, 0x12FF);
        EXPECT_EQ(cpu->BC.w, 0x0304);
        EXPECT_EQ(cpu->HL.w, 0x4000);
        EXPECT_EQ(cpu->SP, sp);
        EXPECT_EQ(cpu->WZ.w, 0x5555);
        EXPECT_TRUE(std::equal(ram.begin(), ram.end(), mem->ram));
    }
}

// SCF and CCF take bits 5 and 3 from (Q ^ F) | A: from A alone right after
// an instruction that wrote the flags, from F | A otherwise.  CP 28 with
// A = 0 leaves F = S Y H X N C.
struct LatchCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a;
    int steps;
    uint8_t expect_f;
};

class FlagsLatch : public Z80Fixture, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(FlagsLatch, ScfAndCcfBits5And3) {
    const LatchCase& c = GetParam();
    for (size_t i = 0; i < c.code.size(); ++i) mem->ram[0x100 + i] = c.code[i];
    cpu->PC = 0x100;
    cpu->AF.b.h = c.a;
    cpu->AF.b.l = 0;
    for (int i = 0; i < c.steps; ++i) step();
    EXPECT_EQ(cpu->AF.b.l, c.expect_f);
}

INSTANTIATE_TEST_SUITE_P(
    Z80, FlagsLatch,
    ::testing::Values(LatchCase{"ScfAfterCp", {0xFE, 0x28, 0x37}, 0x00, 2, S | C},
                      LatchCase{"ScfAfterNop", {0xFE, 0x28, 0x00, 0x37}, 0x00, 3, S | Y | X | C},
                      LatchCase{"ScfAfterCpTakesA", {0xFE, 0x28, 0x37}, 0x08, 2, S | X | C},
                      LatchCase{"ScfAfterUndefinedEd", {0xFE, 0x28, 0xED, 0x00, 0x37}, 0x00, 3, S | Y | X | C},
                      LatchCase{"ScfAfterScf", {0xFE, 0x28, 0x00, 0x37, 0x37}, 0x00, 4, S | C},
                      LatchCase{"CcfAfterCp", {0xFE, 0x28, 0x3F}, 0x00, 2, S | H},
                      LatchCase{"CcfAfterLdBA", {0xFE, 0x28, 0x47, 0x3F}, 0x00, 3, S | Y | H | X}),
    [](const auto& info) { return std::string(info.param.name); });

// The flags written just before an interrupt are not the last ones SCF sees
// when the handler returns to it: RETI wrote none.
TEST_F(Z80Fixture, ScfAfterReturnFromAnInterruptSeesNoFlagWrite) {
    program({0xFE, 0x28, 0x37});  // CP 28; SCF
    load(0x0038, {0xED, 0x4D});   // RETI
    cpu->AF.w = 0;
    cpu->IM = 1;
    cpu->IFF1 = cpu->IFF2 = true;
    cpu->set_signal(Z80_IN_IRQ, 1, 1);
    step();  // CP, then the interrupt
    EXPECT_EQ(cpu->PC, 0x0038);
    cpu->set_signal(Z80_IN_IRQ, 0, 1);
    step();  // RETI
    EXPECT_EQ(cpu->PC, 0x0102);
    step();
    EXPECT_EQ(cpu->AF.b.l, S | Y | X | C);
}

// A state taken between CP and SCF carries the flags latch: SCF on a reset
// processor that loaded it takes bits 5 and 3 from A alone, as it did on the
// one that saved it.
TEST_F(Z80Fixture, StateBetweenAFlagWriteAndScfKeepsTheFlagsLatch) {
    program({0xFE, 0x28, 0x37});  // CP 28; SCF
    cpu->AF.w = 0;
    step();
    StateWriter w;
    w.put<uint64_t>(0);  // tag and length, as the device list reserves them
    ASSERT_TRUE(cpu->save_state(w));
    step();
    const uint8_t saved_run = cpu->AF.b.l;
    ASSERT_EQ(saved_run, S | C);

    list.reset_devices();
    for (bool checking : {true, false}) {
        StateReader r(w.data.data() + 8, w.size() - 8, checking);
        std::memcpy(r.chunk_tag, w.data.data(), 4);
        ASSERT_TRUE(cpu->load_state(r)) << r.reason;
        ASSERT_TRUE(r.at_end());
    }
    EXPECT_EQ(cpu->PC, 0x0102);
    step();
    EXPECT_EQ(cpu->AF.b.l, saved_run);
}

// A repeating block instruction at 27FF: WZ = 2800 and bits 5 and 3 of F
// come from its high byte 28 (the address itself, 27, would give Y alone).
// The I/O group also changes H and P/V once more: with C clear P/V ^=
// odd(B & 7); with C set H = (B & 0F) == 0 and P/V ^= odd((B - 1) & 7) after
// a byte with bit 7 set, else H = (B & 0F) == 0F and P/V ^= odd((B + 1) & 7).
struct RepeatCase {
    const char* name;
    uint8_t op;
    std::function<void(Z80Fixture&)> setup;
    uint8_t pass_f;  // F of the single instruction (LDI for LDIR, ...)
    uint8_t expect_f;
};

class BlockRepeat : public Z80Fixture, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(BlockRepeat, FlagsAndWz) {
    const RepeatCase& c = GetParam();
    // The single instruction (LDI for LDIR, ...) from the same state, then
    // the repeating one.
    for (uint8_t op : {static_cast<uint8_t>(c.op & ~0x10), c.op}) {
        SCOPED_TRACE(testing::Message() << "ED " << std::hex << int(op));
        load(0x27FF, {0xED, op});
        cpu->PC = 0x27FF;
        cpu->HL.w = 0x4000;
        cpu->DE.w = 0x5000;
        cpu->BC.w = 0x0002;
        cpu->AF.w = 0;
        cpu->WZ.w = 0;
        c.setup(*this);
        if (op == c.op) {
            EXPECT_EQ(step(), 21 + 2);
            EXPECT_EQ(cpu->PC, 0x27FF);
            EXPECT_EQ(cpu->WZ.w, 0x2800);
            EXPECT_EQ(cpu->AF.b.l, c.expect_f);
        } else {
            EXPECT_EQ(step(), 16 + 2);
            EXPECT_EQ(cpu->PC, 0x2801);
            EXPECT_EQ(cpu->AF.b.l, c.pass_f);
        }
    }
}

auto with = [](std::function<void(Z80Fixture&)> f) { return f; };

INSTANTIATE_TEST_SUITE_P(
    Z80, BlockRepeat,
    ::testing::Values(
        // LDI of 00 with A = 0: P/V for BC = 1.
        RepeatCase{"Ldir", 0xB0, with([](Z80Fixture&) {}), P, Y | X | P},
        // A = 02 gives Y from the pass; the address gives both.
        RepeatCase{"Lddr", 0xB8, with([](Z80Fixture& t) { t.cpu->AF.b.h = 0x02; }), Y | P, Y | X | P},
        // CPI of 00 with A = 01: N, P/V.
        RepeatCase{"Cpir", 0xB1, with([](Z80Fixture& t) { t.cpu->AF.b.h = 0x01; }), N | P, Y | X | N | P},
        RepeatCase{"Cpdr", 0xB9, with([](Z80Fixture& t) { t.cpu->AF.w = 0x0101; }), N | P | C, Y | X | N | P | C},
        // 5A in from port 0210: t = 5A + 11, no carry; B = 1, odd(1): P/V set.
        RepeatCase{"Inir", 0xB2, with([](Z80Fixture& t) { t.cpu->BC.w = 0x0210; }), 0, Y | X | P},
        // 7F in from port 02F0: t = 7F + EF carries, bit 7 clear; B = 1:
        // H = 0, odd(2): P/V set.
        RepeatCase{"Indr", 0xBA, with([](Z80Fixture& t) {
                       t.cpu->BC.w = 0x02F0;
                       t.ports->input = 0x7F;
                   }),
                   H | C, Y | X | P | C},
        // F0 out from 40EF, L = F0 after the step: t = 1E0, bit 7 set; B = 10:
        // H = 1, odd(F & 7): P/V set.
        RepeatCase{"Otir", 0xB3, with([](Z80Fixture& t) {
                       t.cpu->BC.w = 0x1100;
                       t.cpu->HL.w = 0x40EF;
                       t.mem->ram[0x40EF] = 0xF0;
                   }),
                   H | N | C, Y | X | H | P | N | C},
        // C0 out from 40FF, L = FE after the step: t = 1BE, bit 7 set; B = 2:
        // H = 0, odd(1): P/V set.
        RepeatCase{"Otdr", 0xBB, with([](Z80Fixture& t) {
                       t.cpu->BC.w = 0x0300;
                       t.cpu->HL.w = 0x40FF;
                       t.mem->ram[0x40FF] = 0xC0;
                   }),
                   H | N | C, Y | X | P | N | C}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Fixture, AddedWaitsAreChargedToTheStep) {
    program({0x00});
    cpu->add_wait_cycles(5);
    EXPECT_EQ(cpu->get_wait_cycles(), 5);
    EXPECT_EQ(step(), 4 + 1 + 5);
    EXPECT_EQ(cpu->get_wait_cycles(), 0);
}

TEST_F(Z80Fixture, ExecuteWithABudgetRunsWholeInstructionsAndCarriesTheOvershoot) {
    program({0x00, 0x00, 0x00, 0x01, 0x00, 0x00});  // NOP x3 (5 each), LD BC,nn (11)
    EXPECT_EQ(cpu->execute(12), 15);
    EXPECT_EQ(cpu->PC, 0x103);
    EXPECT_EQ(cpu->cycles_left, -3);
    // The next budget is reduced by the 3 clocks already run.
    EXPECT_EQ(cpu->execute(10), 11);
    EXPECT_EQ(cpu->PC, 0x106);
}

TEST(Z80Scheduler, OneFrameRunsTheFramesClocksOfInstructions) {
    HostLink host;
    DeviceList list;
    auto* open_bus = new IDLE_DEVICE(&host, &list);
    auto* ev = new Scheduler(&host, &list);
    auto* mem = new FlatMemory(&host, &list);
    auto* dbg = new DEBUGGER(&host, &list);
    auto* cpu = new Z80(&host, &list);
    mem->map.fetch_wait = 1;
    cpu->memory_bus = mem;
    cpu->io_bus = open_bus;
    cpu->debugger = dbg;
    ev->cpu_table[0] = {cpu, 3579545, 0, 0};
    ev->cpu_count = 1;
    list.init_devices();
    ev->init_mixer(48000, 800);
    list.reset_devices();
    // loop: INC HL (6 + 1); JR loop (12 + 1): 20 clocks a turn
    mem->ram[0] = 0x23;
    mem->ram[1] = 0x18;
    mem->ram[2] = 0xFD;
    ev->drive_frame();
    EXPECT_NEAR(cpu->HL.w, 59659 / 20.0, 1.0);
    ev->drive_frame();
    EXPECT_NEAR(cpu->HL.w, 2 * 59659 / 20.0, 1.0);
}

// ---------------------------------------------------------------------------
// Flags

struct FlagCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, f, b;
    uint8_t expect_a, expect_f;
};

class Flags : public Z80Fixture, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, Result) {
    const FlagCase& c = GetParam();
    for (size_t i = 0; i < c.code.size(); ++i) mem->ram[0x100 + i] = c.code[i];
    cpu->PC = 0x100;
    cpu->AF.b.h = c.a;
    cpu->AF.b.l = c.f;
    cpu->BC.b.h = c.b;
    step();
    EXPECT_EQ(cpu->AF.b.h, c.expect_a);
    EXPECT_EQ(cpu->AF.b.l, c.expect_f);
}

INSTANTIATE_TEST_SUITE_P(
    Z80, Flags,
    ::testing::Values(FlagCase{"Daa9A", {0x27}, 0x9A, 0x00, 0, 0x00, 0x55},
                      FlagCase{"DaaAfterSubtract", {0x27}, 0x0F, N, 0, 0x09, X | P | N},
                      FlagCase{"Neg80", {0xED, 0x44}, 0x80, 0x00, 0, 0x80, 0x87},
                      FlagCase{"NegDuplicateEncoding", {0xED, 0x7C}, 0x01, 0x00, 0, 0xFF, S | Y | H | X | N | C},
                      FlagCase{"ScfTakesYXFromOldFOrA", {0x37}, 0x00, 0x28, 0, 0x00, 0x29},
                      FlagCase{"CcfHalfCarryIsOldCarry", {0x3F}, 0x00, C, 0, 0x00, H},
                      FlagCase{"Cpl", {0x2F}, 0x0F, C, 0, 0xF0, Y | H | N | C},
                      FlagCase{"RlcaKeepsSzp", {0x07}, 0x81, S | Z | P, 0, 0x03, S | Z | P | C},
                      FlagCase{"RraThroughCarry", {0x1F}, 0x01, C, 0, 0x80, C},
                      FlagCase{"AddOverflow", {0x80}, 0x7F, 0x00, 0x01, 0x80, S | H | P},
                      FlagCase{"AdcCarryInWraps", {0x88}, 0xFF, C, 0x00, 0x00, Z | H | C},
                      FlagCase{"SbcBorrowInWraps", {0x98}, 0x00, C, 0x00, 0xFF, S | Y | H | X | N | C},
                      FlagCase{"SubOverflow", {0x90}, 0x80, 0x00, 0x01, 0x7F, Y | H | X | P | N},
                      FlagCase{"CpTakesYXFromOperand", {0xB8}, 0x10, 0x00, 0x28, 0x10, S | Y | H | X | N | C},
                      FlagCase{"AndSetsH", {0xA0}, 0xF0, C, 0x0F, 0x00, Z | H | P},
                      FlagCase{"XorParity", {0xA8}, 0x00, C, 0x03, 0x03, P},
                      FlagCase{"IncOverflowKeepsCarry", {0x3C}, 0x7F, C, 0, 0x80, S | H | P | C},
                      FlagCase{"DecHalfBorrow", {0x3D}, 0x80, 0x00, 0, 0x7F, Y | H | X | P | N},
                      FlagCase{"SllShiftsInOne", {0xCB, 0x37}, 0x80, 0x00, 0, 0x01, C},
                      FlagCase{"SraKeepsBit7", {0xCB, 0x2F}, 0x81, 0x00, 0, 0xC0, S | P | C},
                      FlagCase{"Bit7OfRegister", {0xCB, 0x7F}, 0x80, C, 0, 0x80, S | H | C},
                      FlagCase{"BitOfRegisterTakesYXFromIt", {0xCB, 0x47}, 0x28, 0x00, 0, 0x28, Z | Y | H | X | P}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Fixture, SixteenBitArithmeticFlags) {
    program({0xED, 0x42, 0x09, 0xED, 0x4A});
    cpu->HL.w = 0x8000;
    cpu->BC.w = 0x0001;
    cpu->AF.b.l = 0;
    step();  // SBC HL,BC: signed overflow, half borrow
    EXPECT_EQ(cpu->HL.w, 0x7FFF);
    EXPECT_EQ(cpu->AF.b.l, Y | H | X | P | N);
    EXPECT_EQ(cpu->WZ.w, 0x8001);
    cpu->AF.b.l = S | Z | P;
    step();  // ADD HL,BC keeps S, Z, P/V; half carry out of bit 11
    EXPECT_EQ(cpu->HL.w, 0x8000);
    EXPECT_EQ(cpu->AF.b.l, S | Z | P | H);
    cpu->BC.w = 0x8000;
    cpu->AF.b.l = C;
    step();  // ADC HL,BC with carry: 0x8000 + 0x8000 + 1
    EXPECT_EQ(cpu->HL.w, 0x0001);
    EXPECT_EQ(cpu->AF.b.l, P | C);
}

TEST(Z80Tables, AddAndSubtractTablesAgreeWithDirectArithmetic) {
    z80_tables::build_flag_tables();
    for (int c = 0; c < 2; ++c) {
        for (int a = 0; a < 256; ++a) {
            for (int v = 0; v < 256; ++v) {
                int sum = a + v + c;
                uint8_t r = static_cast<uint8_t>(sum);
                uint8_t f = (r & 0xA8) | (r == 0 ? Z : 0) | (((a ^ v ^ sum) & 0x10) ? H : 0) | (sum > 0xFF ? C : 0) |
                            ((~(a ^ v) & (a ^ sum) & 0x80) ? P : 0);
                ASSERT_EQ(z80_tables::flags_add[c << 16 | a << 8 | r], f) << a << "+" << v << "+" << c;
                int diff = a - v - c;
                r = static_cast<uint8_t>(diff);
                f = (r & 0xA8) | (r == 0 ? Z : 0) | N | (((a ^ v ^ diff) & 0x10) ? H : 0) | (diff < 0 ? C : 0) |
                    (((a ^ v) & (a ^ diff) & 0x80) ? P : 0);
                ASSERT_EQ(z80_tables::flags_sub[c << 16 | a << 8 | r], f) << a << "-" << v << "-" << c;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// WZ, R, bus addresses

TEST_F(Z80Fixture, BitOnMemoryTakesYXFromWz) {
    program({0x3A, 0xFF, 0x1F, 0xCB, 0x46});  // LD A,(1FFF); BIT 0,(HL)
    cpu->HL.w = 0x4000;
    mem->ram[0x4000] = 0x29;  // bits 5 and 3 set in the data: must not show
    step();
    EXPECT_EQ(cpu->WZ.w, 0x2000);
    step();
    EXPECT_EQ(cpu->AF.b.l & (Y | X), Y);
    EXPECT_FALSE(cpu->AF.b.l & Z);
}

TEST_F(Z80Fixture, IndexBitTakesYXFromTheAddressHighByte) {
    program({0xDD, 0xCB, 0x10, 0x46, 0xDD, 0xCB, 0x10, 0x40});
    cpu->IX.w = 0x27F0;  // IX+0x10 = 0x2800
    mem->ram[0x2800] = 0x00;
    step();
    EXPECT_EQ(cpu->AF.b.l, Z | Y | H | X | P);
    EXPECT_EQ(cpu->WZ.w, 0x2800);
    uint8_t b = cpu->BC.b.h;
    step();  // the register encodings of BIT are the same instruction
    EXPECT_EQ(cpu->AF.b.l, Z | Y | H | X | P);
    EXPECT_EQ(cpu->BC.b.h, b);
}

TEST_F(Z80Fixture, RCountsEveryM1FetchAndLdARKeepsBit7FromLdRA) {
    struct {
        std::vector<uint8_t> code;
        int delta;
    } cases[] = {
        {{0x00}, 1},                          // NOP
        {{0xCB, 0x00}, 2},                    // RLC B
        {{0xDD, 0x21, 0x00, 0x00}, 2},        // LD IX,nn: operands are not M1
        {{0xDD, 0xCB, 0x05, 0x06}, 2},        // the operation byte is not M1
        {{0xDD, 0xFD, 0x21, 0x00, 0x00}, 3},  // prefix chain
        {{0xED, 0x80}, 2},
    };
    for (auto& c : cases) {
        for (size_t i = 0; i < c.code.size(); ++i) mem->ram[0x100 + i] = c.code[i];
        cpu->PC = 0x100;
        uint8_t r = cpu->R;
        step();
        EXPECT_EQ(static_cast<uint8_t>(cpu->R - r), c.delta) << int(c.code[0]) << " " << int(c.code[1]);
    }

    program({0x3E, 0x7F, 0xED, 0x4F, 0x00, 0x00, 0xED, 0x5F});  // LD A,7F; LD R,A; NOP; NOP; LD A,R
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(cpu->R, 0x83);       // all eight bits count
    EXPECT_EQ(cpu->AF.b.h, 0x03);  // bit 7 is the one LD R,A wrote
}

TEST_F(Z80Fixture, PortAddressesCarryTheHighByte) {
    program({0xDB, 0x99,    // IN A,(99) with A = 12
             0xD3, 0x98,    // OUT (98),A
             0xED, 0x78,    // IN A,(C)
             0xED, 0x71,    // OUT (C),0
             0xED, 0xA2,    // INI: port BC before B is decremented
             0xED, 0xA3});  // OUTI: port BC after
    cpu->AF.b.h = 0x12;
    cpu->BC.w = 0x0210;
    cpu->HL.w = 0x4000;
    mem->ram[0x4001] = 0x77;
    for (int i = 0; i < 6; ++i) step();
    ASSERT_EQ(ports->log.size(), 6u);
    EXPECT_EQ(ports->log[0].port, 0x1299u);
    EXPECT_FALSE(ports->log[0].write);
    EXPECT_EQ(ports->log[1].port, 0x5A98u);  // A was loaded by the IN
    EXPECT_EQ(ports->log[2].port, 0x0210u);
    EXPECT_EQ(ports->log[3].port, 0x0210u);
    EXPECT_EQ(ports->log[3].data, 0u);
    EXPECT_EQ(ports->log[4].port, 0x0210u);
    EXPECT_EQ(mem->ram[0x4000], 0x5A);
    EXPECT_EQ(ports->log[5].port, 0x0010u);
    EXPECT_EQ(ports->log[5].data, 0x77u);
    EXPECT_EQ(cpu->BC.b.h, 0);
    EXPECT_TRUE(cpu->AF.b.l & Z);
}

// The exercisers do not run the block I/O group: N is bit 7 of the byte, H and
// C the carry of byte + (C +/- 1) or byte + L, P/V the parity of that sum's
// low three bits XOR B.
TEST_F(Z80Fixture, BlockInputOutputFlags) {
    program({0xED, 0xA2, 0xED, 0xA3, 0xED, 0xAB});  // INI; OUTI; OUTD
    ports->input = 0xF0;
    cpu->BC.w = 0x0320;
    cpu->HL.w = 0x40EF;
    load(0x40F0, {0x81});
    load(0x40F1, {0x01});
    step();  // INI: t = F0 + 21 = 111, B = 2, (1 ^ 2) has even parity
    EXPECT_EQ(cpu->BC.b.h, 2);
    EXPECT_EQ(cpu->AF.b.l, N | H | P | C);
    EXPECT_EQ(cpu->WZ.w, 0x0321);
    step();  // OUTI of 81: L is F1 after the step, t = 172, B = 1, (2 ^ 1) even
    EXPECT_EQ(ports->log.back().port, 0x0120u);
    EXPECT_EQ(cpu->AF.b.l, N | H | P | C);
    EXPECT_EQ(cpu->WZ.w, 0x0121);
    step();  // OUTD of 01: L is F0 after the step, t = F1, B = 0
    EXPECT_EQ(ports->log.back().port, 0x0020u);
    EXPECT_EQ(ports->log.back().data, 0x01u);
    EXPECT_EQ(cpu->AF.b.l, Z);
    EXPECT_EQ(cpu->WZ.w, 0x001F);
}

// ---------------------------------------------------------------------------
// Interrupts

TEST_F(Z80Fixture, EiRunsWithTheNextInstructionBeforeAPendingRequest) {
    program({0x00, 0xFB, 0x00, 0x00});  // NOP; EI; NOP
    cpu->IM = 1;
    cpu->set_signal(Z80_IN_IRQ, 1, 1);
    EXPECT_EQ(step(), 5);  // IFF1 = 0: the request stays pending (the signal set its hold bit)
    EXPECT_EQ(cpu->irq_lines, 1u);
    EXPECT_EQ(step(), 5 + 5 + 14);  // EI, NOP, then the acceptance with its M1 wait
    EXPECT_EQ(intr->ei_dones, 1);
    EXPECT_EQ(intr->acknowledges, 1);
    EXPECT_EQ(cpu->PC, 0x0038);
    EXPECT_EQ(word_at(cpu->SP), 0x103);
    EXPECT_FALSE(cpu->IFF1);
    EXPECT_FALSE(cpu->IFF2);
    EXPECT_EQ(cpu->irq_lines, 0u);
}

TEST_F(Z80Fixture, RequestsWithoutHoldAreDroppedWhileDisabled) {
    program({0x00});
    cpu->set_irq_line(true, false, 3);
    step();
    EXPECT_EQ(cpu->irq_lines, 0u);
}

TEST_F(Z80Fixture, HaltReexecutesUntilAnInterruptAndAcceptanceLeavesIt) {
    program({0x76, 0x00});
    cpu->IM = 1;
    cpu->IFF1 = cpu->IFF2 = true;
    uint8_t r = cpu->R;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(step(), 4 + 1);
        EXPECT_EQ(cpu->PC, 0x100);
        EXPECT_TRUE(cpu->halted);
    }
    EXPECT_EQ(cpu->R, static_cast<uint8_t>(r + 3));
    cpu->set_signal(Z80_IN_IRQ, 3, 3);  // two lines at once
    EXPECT_EQ(step(), 5 + 14);
    EXPECT_FALSE(cpu->halted);
    EXPECT_EQ(word_at(cpu->SP), 0x101);
    EXPECT_EQ(cpu->PC, 0x0038);
    EXPECT_EQ(cpu->WZ.w, 0x0038);
    EXPECT_FALSE(cpu->IFF1);
    EXPECT_FALSE(cpu->IFF2);
    EXPECT_EQ(cpu->irq_lines, 0u);  // both lines cleared
}

TEST_F(Z80Fixture, NmiLeavesHaltAndKeepsIff2AndPendingRequests) {
    program({0x76});
    load(0x0066, {0xED, 0x45});  // RETN
    cpu->IFF1 = cpu->IFF2 = true;
    cpu->IM = 1;
    cpu->set_signal(Z80_IN_IRQ, 1, 1);
    cpu->set_signal(Z80_IN_NMI, 1, 1);
    // NMI wins over the maskable request; its M1 cycle counts in R.
    const uint8_t r = cpu->R;
    EXPECT_EQ(step(), 5 + 12);
    EXPECT_EQ(cpu->R, static_cast<uint8_t>(r + 2));
    EXPECT_EQ(cpu->PC, 0x0066);
    EXPECT_EQ(word_at(cpu->SP), 0x101);
    EXPECT_FALSE(cpu->IFF1);
    EXPECT_TRUE(cpu->IFF2);
    EXPECT_EQ(cpu->irq_lines, 1u);
    step();  // RETN: IFF1 = IFF2, then the held request is accepted
    EXPECT_EQ(cpu->PC, 0x0038);
    EXPECT_EQ(word_at(cpu->SP), 0x101);
}

// The acknowledge's M1 cycle takes the machine's M1 wait as a fetch does:
// costs are given without it, and each case runs with 0, 1 and 2 waits.
TEST_F(Z80Fixture, InterruptModesWithTheAcknowledgeByte) {
    struct {
        const char* name;
        uint8_t im;
        uint32_t vector;
        int32_t cost;
        uint16_t pc;
        bool pushed;
    } cases[] = {
        {"IM 0 with FF runs RST 38", 0, 0xFF, 11 + 2, 0x0038, true},
        {"IM 0 with CALL", 0, 0x3456CD, 17 + 2, 0x3456, true},
        {"IM 0 with JP", 0, 0x3456C3, 10 + 2, 0x3456, false},
        {"IM 0 with NOP runs nothing", 0, 0x00, 4 + 2, 0x0101, false},
        {"IM 1", 1, 0xFF, 13, 0x0038, true},
        {"IM 2 reads the vector at I*256+FF", 2, 0xFF, 19, 0x1234, true},
    };
    for (int32_t wait : {0, 1, 2}) {
        mem->map.fetch_wait = wait;
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", wait " + std::to_string(wait));
            program({0x00});
            load(0x40FF, {0x34, 0x12});
            cpu->SP = 0xF000;
            cpu->I = 0x40;
            cpu->IM = c.im;
            cpu->IFF1 = cpu->IFF2 = true;
            intr->vector = c.vector;
            cpu->set_signal(Z80_IN_IRQ, 1, 1);
            const uint8_t r = cpu->R;
            EXPECT_EQ(step(), 4 + wait + c.cost + wait);     // the NOP, then the acknowledge
            EXPECT_EQ(cpu->R, static_cast<uint8_t>(r + 2));  // the NOP and the acknowledge cycle
            EXPECT_EQ(cpu->PC, c.pc);
            EXPECT_EQ(cpu->SP, c.pushed ? 0xEFFE : 0xF000);
            if (c.pushed) {
                EXPECT_EQ(word_at(cpu->SP), 0x101);
            }
            EXPECT_FALSE(cpu->IFF1);
        }
    }
}

TEST_F(Z80Fixture, RetiTellsTheInterruptSource) {
    program({0xED, 0x4D});
    load(0xF000, {0x00, 0x20});
    step();
    EXPECT_EQ(intr->retis, 1);
    EXPECT_EQ(cpu->PC, 0x2000);
}

struct SignalSink : DEVICE {
    using DEVICE::DEVICE;
    std::vector<uint32_t> values;
    void set_signal(int32_t, uint32_t data, uint32_t mask) override { values.push_back(data & mask); }
};

TEST_F(Z80Fixture, BusRequestStopsTheCpuAndIsAcknowledged) {
    auto* sink = new SignalSink(&host, &list);
    cpu->add_output(cpu->busack_outputs, sink, 7, 0xFFFFFFFF);
    program({0x00});
    cpu->set_signal(Z80_IN_BUSREQ, 1, 1);
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(cpu->PC, 0x100);
    cpu->add_wait_cycles(7);
    EXPECT_EQ(step(), 7);
    EXPECT_EQ(cpu->get_wait_cycles(), 0);
    EXPECT_EQ(cpu->execute(100), 1);
    cpu->set_signal(Z80_IN_BUSREQ, 0, 1);
    EXPECT_EQ(step(), 5);
    EXPECT_EQ(sink->values, (std::vector<uint32_t>{0xFFFFFFFFu, 0u}));
}

// ---------------------------------------------------------------------------
// Prefixes

TEST_F(Z80Fixture, PrefixChainsRunAsTheirLastPrefixInOneStep) {
    program({0xDD, 0xDD, 0x21, 0x34, 0x12});
    EXPECT_EQ(step(), 1 + 4 + 1 + 14 + 1);
    EXPECT_EQ(cpu->IX.w, 0x1234);
    EXPECT_EQ(cpu->PC, 0x105);

    program({0xDD, 0xFD, 0x21, 0x78, 0x56});
    step();
    EXPECT_EQ(cpu->IY.w, 0x5678);
    EXPECT_EQ(cpu->IX.w, 0x1234);

    program({0xDD, 0xED, 0xB0});  // LDIR
    cpu->HL.w = 0x4000;
    cpu->DE.w = 0x5000;
    cpu->BC.w = 1;
    mem->ram[0x4000] = 0x99;
    step();
    EXPECT_EQ(mem->ram[0x5000], 0x99);
    EXPECT_EQ(cpu->prev_pc, 0x101);  // the ED byte
}

TEST_F(Z80Fixture, IndexFormsUseRealHLWithMemoryOperands) {
    program({0xDD, 0x66, 0x05,        // LD H,(IX+5)
             0xDD, 0x65,              // LD IXh,IXl
             0xDD, 0xEB,              // EX DE,HL: not IX
             0xFD, 0x36, 0xFE, 0x55,  // LD (IY-2),55
             0xDD, 0x75, 0xFB});      // LD (IX-5),L
    cpu->IX.w = 0x4010;
    cpu->IY.w = 0x5002;
    cpu->HL.w = 0x0000;
    cpu->DE.w = 0x1111;
    mem->ram[0x4015] = 0xAB;
    step();
    EXPECT_EQ(cpu->HL.w, 0xAB00);
    step();
    EXPECT_EQ(cpu->IX.w, 0x1010);
    step();
    EXPECT_EQ(cpu->DE.w, 0xAB00);
    EXPECT_EQ(cpu->HL.w, 0x1111);
    EXPECT_EQ(cpu->IX.w, 0x1010);
    step();
    EXPECT_EQ(mem->ram[0x5000], 0x55);
    step();
    EXPECT_EQ(mem->ram[0x100B], 0x11);
}

TEST_F(Z80Fixture, IndexCbWritesMemoryAndCopiesIntoTheRegister) {
    program({0xDD, 0xCB, 0x05, 0x06,    // RLC (IX+5)
             0xDD, 0xCB, 0x05, 0x00,    // RLC (IX+5) -> B
             0xFD, 0xCB, 0xFF, 0xFF});  // SET 7,(IY-1) -> A
    cpu->IX.w = 0x4000;
    cpu->IY.w = 0x4006;
    mem->ram[0x4005] = 0x81;
    uint8_t b = cpu->BC.b.h;
    step();
    EXPECT_EQ(mem->ram[0x4005], 0x03);
    EXPECT_EQ(cpu->BC.b.h, b);
    step();
    EXPECT_EQ(mem->ram[0x4005], 0x06);
    EXPECT_EQ(cpu->BC.b.h, 0x06);
    step();
    EXPECT_EQ(mem->ram[0x4005], 0x86);
    EXPECT_EQ(cpu->AF.b.h, 0x86);
}

TEST_F(Z80Fixture, DdHaltHaltsAndRepeatsThePlainHalt) {
    program({0xDD, 0x76});
    EXPECT_EQ(step(), 4 + 4 + 2);
    EXPECT_TRUE(cpu->halted);
    EXPECT_EQ(cpu->PC, 0x101);
    EXPECT_EQ(step(), 4 + 1);
    EXPECT_EQ(cpu->PC, 0x101);
}

TEST_F(Z80Fixture, LongPrefixChainsSpreadOverStepsWithTheSameResult) {
    const int n = 200;
    for (int i = 0; i < n; ++i) mem->ram[0x100 + i] = 0xDD;
    load(0x100 + n, {0x21, 0x34, 0x12});
    cpu->PC = 0x100;
    uint8_t r = cpu->R;
    int32_t total = 0;
    int steps = 0;
    while (cpu->PC != 0x100 + n + 3 && steps < 100) {
        total += step();
        ++steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_EQ(cpu->IX.w, 0x1234);
    EXPECT_EQ(total, 5 * n + 11);  // n prefix fetches, n-1 prefix charges, LD IX,nn
    EXPECT_EQ(static_cast<uint8_t>(cpu->R - r), (n + 1) & 0xFF);
}

TEST_F(Z80Fixture, MemoryFullOfPrefixesStillEndsEachStep) {
    for (uint8_t prefix : {0xDD, 0xFD, 0xED}) {
        std::fill(std::begin(mem->ram), std::end(mem->ram), prefix);
        int32_t used = step();
        EXPECT_GT(used, 0);
        EXPECT_LE(used, 16 * Z80::max_prefix_chain);
    }
}

// ---------------------------------------------------------------------------
// Debugger hooks

TEST_F(Z80Fixture, RegisterDumpText) {
    cpu->AF.w = 0x1241;
    cpu->BC.w = 0x4000;
    cpu->DE.w = 0x4002;
    cpu->HL.w = 0x4004;
    cpu->SP = 0x4006;
    cpu->IX.w = 0x1111;
    cpu->IY.w = 0x2222;
    cpu->AF2.w = 0x34FF;
    cpu->BC2.w = 0x0BC0;
    cpu->DE2.w = 0x0DE0;
    cpu->HL2.w = 0x0E10;
    cpu->PC = 0x0100;
    cpu->I = 0x3F;
    cpu->R = 0x85;
    cpu->IFF1 = true;
    load(0x4000, {1, 2, 3, 4, 5, 6, 7, 8});
    char text[512];
    cpu->dbg_reg_dump(text, sizeof text);
    EXPECT_STREQ(text,
                 "F = [C-----Z-]  A = 12  BC = 4000  DE = 4002  HL = 4004  IX = 1111  IY = 2222\n"
                 "F'= [CNPXHYZS]  A'= 34  BC'= 0BC0  DE'= 0DE0  HL'= 0E10  SP = 4006  PC = 0100\n"
                 "        I = 3F  R = 85 (BC)= 0201 (DE)= 0403 (HL)= 0605 (SP)= 0807  EI:IFF2=0");
    cpu->IFF1 = false;
    cpu->IFF2 = true;
    cpu->SP = 0xFFFF;  // the word at SP wraps to address 0
    mem->ram[0xFFFF] = 0xCD;
    mem->ram[0x0000] = 0xAB;
    cpu->dbg_reg_dump(text, sizeof text);
    EXPECT_NE(std::string(text).find("(SP)= ABCD  DI:IFF2=1"), std::string::npos) << text;
    char small[10];
    cpu->dbg_reg_dump(small, sizeof small);
    EXPECT_STREQ(small, "F = [C---");
}

TEST_F(Z80Fixture, SetRegisterByName) {
    struct {
        const char* name;
        uint32_t value;
        std::function<uint32_t(Z80&)> read;
        uint32_t expect;
    } cases[] = {
        {"hl", 0x12345, [](Z80& z) { return z.HL.w; }, 0x2345},
        {"PC", 0x100, [](Z80& z) { return z.PC; }, 0x100},
        {"af'", 0xBEEF, [](Z80& z) { return z.AF2.w; }, 0xBEEF},
        {"A", 0x1FF, [](Z80& z) { return z.AF.w; }, 0xFF00 | 0x40},
        {"f'", 0x01, [](Z80& z) { return z.AF2.w; }, 0xBE01},
        {"IXH", 0x12, [](Z80& z) { return z.IX.w; }, 0x12FF},
        {"lx", 0x34, [](Z80& z) { return z.IX.w; }, 0x1234},
        {"YH", 0x56, [](Z80& z) { return z.IY.w; }, 0x56FF},
        {"iyl", 0x78, [](Z80& z) { return z.IY.w; }, 0x5678},
        {"R", 0x80, [](Z80& z) { return uint32_t{z.R} << 8 | z.r_bit7; }, 0x8000},
        {"i", 0x3F, [](Z80& z) { return z.I; }, 0x3F},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(cpu->dbg_set_reg(c.name, c.value)) << c.name;
        EXPECT_EQ(c.read(*cpu), c.expect) << c.name;
    }
    uint16_t hl = cpu->HL.w;
    EXPECT_FALSE(cpu->dbg_set_reg("HLX", 1));
    EXPECT_FALSE(cpu->dbg_set_reg("", 1));
    EXPECT_EQ(cpu->HL.w, hl);
}

TEST_F(Z80Fixture, ResetValues) {
    cpu->AF.w = cpu->BC.w = cpu->IX.w = 0x1234;
    cpu->IM = 2;
    cpu->IFF1 = cpu->halted = true;
    cpu->irq_lines = 5;
    cpu->reset_device();
    EXPECT_EQ(cpu->AF.w, 0x0040);
    EXPECT_EQ(cpu->BC.w, 0);
    EXPECT_EQ(cpu->IX.w, 0xFFFF);
    EXPECT_EQ(cpu->IY.w, 0xFFFF);
    EXPECT_EQ(cpu->IM, 0);
    EXPECT_FALSE(cpu->IFF1);
    EXPECT_FALSE(cpu->halted);
    EXPECT_EQ(cpu->irq_lines, 0u);
    EXPECT_EQ(cpu->memory_bus, mem);
    EXPECT_EQ(cpu->get_debugger(), dbg);
    EXPECT_EQ(dbg->forward_memory, mem);
    EXPECT_EQ(dbg->forward_io, ports);
}

}  // namespace
