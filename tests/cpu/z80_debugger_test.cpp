// The Z80 with the DEBUGGER attached: a second thread plays the console.
#include <chrono>
#include <functional>
#include <thread>

#include "z80_fixture.h"

namespace {

enum class Then { Go, Trace, Detach };

// Attaches to the debugger and, on its own thread, calls on_hold(n) each time
// the CPU holds (n counts from 0), then resumes it as told.  Gives up and
// detaches if the CPU does not hold within two seconds.
class Console {
public:
    Console(DEBUGGER* d, bool free_running, std::function<Then(int)> on_hold) : dbg_(d), on_hold_(std::move(on_hold)) {
        dbg_->free_running = free_running;
        dbg_->console_attached = 1;
        thread_ = std::thread([this] { run(); });
    }
    ~Console() { thread_.join(); }
    int holds = 0;
    bool timed_out = false;

private:
    void run() {
        for (;; ++holds) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!dbg_->cpu_held) {
                if (std::chrono::steady_clock::now() > deadline) {
                    timed_out = true;
                    dbg_->console_attached = 0;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Then next = on_hold_(holds);
            if (next == Then::Detach) {
                ++holds;
                dbg_->free_running = 0;
                dbg_->cpu_held = 0;
                dbg_->console_attached = 0;
                return;
            }
            dbg_->free_running = next == Then::Go;
            dbg_->cpu_held = 0;
        }
    }
    DEBUGGER* dbg_;
    std::function<Then(int)> on_hold_;
    std::thread thread_;
};

struct SilenceCounter : HostLink {
    int silenced = 0;
    void silence_sound() override { ++silenced; }
};

struct BreakCase {
    const char* name;
    std::vector<uint8_t> code;
    char table;
    uint32_t address, mask;
    uint16_t pc_at_hold;
    uint32_t hit_address;
};

class Breakpoints : public Z80Fixture, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(Breakpoints, StopWhereExpected) {
    const BreakCase& c = GetParam();
    for (size_t i = 0; i < c.code.size(); ++i) mem->ram[0x100 + i] = c.code[i];
    mem->ram[0x4000] = 0x00;  // NOP, for the fetch case
    cpu->PC = 0x100;
    cpu->AF.b.h = 0x12;
    cpu->BC.w = 0x3498;
    BreakpointTable* t = dbg->table_for(c.table);
    ASSERT_NE(t, nullptr);
    t->entries[2] = {c.address, c.mask, 1};
    uint16_t pc_seen = 0;
    {
        Console console(dbg, true, [&](int) {
            pc_seen = cpu->PC;
            return Then::Detach;
        });
        for (int i = 0; i < 6; ++i) step();
    }
    EXPECT_EQ(pc_seen, c.pc_at_hold);
    EXPECT_TRUE(t->hit.load());
    EXPECT_EQ(t->hit_address.load(), c.hit_address);
    // The access was performed although it matched.
    EXPECT_EQ(cpu->memory_bus, mem);
}

INSTANTIATE_TEST_SUITE_P(
    Z80, Breakpoints,
    ::testing::Values(
        // NOP; NOP; LD A,(4000); NOP ...
        BreakCase{"ExecutionStopsBefore", {0x00, 0x00, 0x3A, 0x00, 0x40}, 'B', 0x102, 0xFFFF, 0x102, 0x102},
        BreakCase{"ReadStopsAfter", {0x00, 0x00, 0x3A, 0x00, 0x40}, 'R', 0x4000, 0xFFFF, 0x105, 0x4000},
        BreakCase{"ReadCatchesOpcodeFetch", {0xC3, 0x00, 0x40}, 'r', 0x4000, 0xFFFF, 0x4001, 0x4000},
        BreakCase{"WriteStopsAfter", {0x32, 0x01, 0x50}, 'W', 0x5001, 0xFFFF, 0x103, 0x5001},
        // The port tables match under the mask and record the full port.
        BreakCase{"InputMatchesUnderMask", {0x00, 0xDB, 0x98}, 'I', 0x98, 0xFF, 0x103, 0x1298},
        BreakCase{"OutputMatchesUnderMask", {0xED, 0x79}, 'O', 0x0098, 0x00FF, 0x102, 0x3498}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Z80Fixture, ExecutionBreakpointDoesNotStopAgainOnGoButOnTheNextVisit) {
    program({0x00, 0x00, 0x00, 0x18, 0xFD});  // NOP x3; JR back to the third NOP
    dbg->bp.entries[0] = {0x102, 0xFFFF, 1};
    uint8_t r_at[2] = {};
    uint16_t pc_at[2] = {};
    {
        Console console(dbg, true, [&](int n) {
            r_at[n] = cpu->R;
            pc_at[n] = cpu->PC;
            dbg->bp.hit = 0;
            return n == 0 ? Then::Go : Then::Detach;
        });
        for (int i = 0; i < 5; ++i) step();
        EXPECT_FALSE(console.timed_out);
    }
    EXPECT_EQ(pc_at[0], 0x102);
    EXPECT_EQ(pc_at[1], 0x102);
    EXPECT_EQ(r_at[0], 2);
    EXPECT_EQ(r_at[1], 4);  // NOP at 0x102 and the JR ran in between
}

TEST_F(Z80Fixture, TraceHoldsAfterEachInstructionAndBetweenEiAndTheNext) {
    program({0x00, 0xFB, 0x00, 0x00});
    load(0x0038, {0x00});
    cpu->IM = 1;
    cpu->set_signal(Z80_IN_IRQ, 1, 1);
    uint16_t pcs[4] = {};
    bool accepted_at_ei_hold = true;
    {
        Console console(dbg, false, [&](int n) {
            pcs[n] = cpu->PC;
            if (n == 1) accepted_at_ei_hold = !cpu->IFF1 || cpu->irq_lines == 0;
            return n == 3 ? Then::Detach : Then::Trace;
        });
        for (int i = 0; i < 4; ++i) step();
        EXPECT_FALSE(console.timed_out);
        EXPECT_EQ(console.holds, 4);
    }
    EXPECT_EQ(pcs[0], 0x101);  // after the first NOP (the attach step)
    EXPECT_EQ(pcs[1], 0x102);  // after EI, inside the same step
    EXPECT_FALSE(accepted_at_ei_hold);
    EXPECT_EQ(pcs[2], 0x0038);  // after the NOP; the interrupt followed in that step
    EXPECT_EQ(pcs[3], 0x0039);
    EXPECT_EQ(intr->ei_dones, 1);
}

TEST(Z80Debugger, HoldingSilencesTheHostSound) {
    SilenceCounter host;
    DeviceList list;
    auto* open_bus = new IDLE_DEVICE(&host, &list);
    auto* mem = new FlatMemory(&host, &list);
    auto* dbg = new DEBUGGER(&host, &list);
    auto* cpu = new Z80(&host, &list);
    cpu->memory_bus = mem;
    cpu->io_bus = open_bus;
    cpu->debugger = dbg;
    list.init_devices();
    list.reset_devices();
    dbg->bp.entries[0] = {0x0000, 0xFFFF, 1};
    {
        Console console(dbg, true, [](int) { return Then::Detach; });
        cpu->execute(-1);
    }
    // Silenced on the hold, and again each 10 ms while the console is slow
    // to answer (a loaded machine).
    EXPECT_GE(host.silenced, 1);
    EXPECT_EQ(cpu->PC, 1);
}

TEST_F(Z80Fixture, DebuggerAccessorsBypassBreakpoints) {
    dbg->rbp.entries[0] = {0x0000, 0xFFFF, 1};
    dbg->rbp.entries[1] = {0xF000, 0xFFFF, 1};
    dbg->wbp.entries[0] = {0x0000, 0xFFFF, 1};
    dbg->ibp.entries[0] = {0x00, 0x00, 1};
    dbg->obp.entries[0] = {0x00, 0x00, 1};
    dbg->console_attached = 1;
    cpu->dbg_mem_write8(0x10000, 0x77);  // wraps to 0
    EXPECT_EQ(cpu->dbg_mem_read8(0), 0x77u);
    EXPECT_EQ(cpu->dbg_mem_read8(0xFFFF), 0x00u);
    EXPECT_EQ(cpu->dbg_mem_read8(0x10000), 0x77u);
    cpu->dbg_port_write8(0x12, 1);
    EXPECT_EQ(cpu->dbg_port_read8(0x12), 0x5Au);
    char text[512];
    cpu->dbg_reg_dump(text, sizeof text);
    EXPECT_FALSE(dbg->any_hit());
    EXPECT_EQ(dbg->cpu_held.load(), 0);
    ASSERT_EQ(ports->log.size(), 2u);
}

}  // namespace
