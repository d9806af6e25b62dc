// Z80: the machine's processor (3579545 Hz, CPU 0 of the scheduler).
//
// Links, set by the machine before init_device (all non-owning):
//   memory_bus   serves every memory access: fetch_opcode(addr, &wait) for each
//                M1 fetch (its wait is charged to the instruction), mem_read8 /
//                mem_write8 for every other access.  Addresses are 16-bit.
//                When it keeps a page table (memory_map), the banks of plain
//                memory there are read and written without a call; its
//                fetch_wait is the machine's M1 wait, which an interrupt
//                acknowledge takes too.
//   io_bus       serves port_read8 / port_write8 with the 16-bit port address
//                the instruction puts on the bus.
//   intr_source  asked for the data-bus byte(s) with irq_acknowledge() when a
//                maskable interrupt is accepted; told on_reti() and
//                on_ei_done() (after the instruction that follows EI).  The
//                default is an open bus: the byte read is 0xFF.
//   debugger     the machine's DEBUGGER; must never be null.  While its
//                console_attached flag is set, memory_bus and io_bus point at
//                it for each instruction and breakpoints are checked.
// Signal inputs (set_signal ids): Z80_IN_IRQ (request lines in the mask, level
// in data), Z80_IN_NMI, Z80_IN_BUSREQ.  busack_outputs receives 0xFFFFFFFF or
// 0 whenever the bus request changes.
//
// execute(-1) runs exactly one step (one instruction, or EI together with the
// instruction after it, then the interrupt check) and returns the clocks it
// used, fetch and added waits included.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/processor.h"

class DEBUGGER;

// What drives the data bus while a maskable interrupt is acknowledged, and
// hears of RETI and of the end of EI's delay (a daisy chain of peripherals).
class InterruptSource {
public:
    // The byte the CPU reads in the acknowledge cycle.
    virtual uint32_t irq_acknowledge() { return 0xFF; }
    virtual void on_reti() {}
    virtual void on_ei_done() {}

protected:
    InterruptSource() = default;
    ~InterruptSource() = default;
};

// A register pair; h and l alias the high and low byte of w.
union Z80Pair {
    uint16_t w;
    struct Bytes {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uint8_t h, l;
#else
        uint8_t l, h;
#endif
    } b;
};

// The processor's saved state: every register and latch, named once for the
// state file (visit, in file order) and for the check of a loaded one.
struct Z80Saved {
    // What cycles_left and pending_wait may carry from one call to the next
    // (a state holding more is refused).
    static constexpr int32_t max_carried_clocks = 1 << 16;
    int32_t cycles_left = 0;   // budget of the current execute call
    int32_t pending_wait = 0;  // waits added from outside, not yet charged
    uint16_t prev_pc = 0;      // address of the opcode most recently started

    uint16_t PC = 0, SP = 0;
    Z80Pair AF{}, BC{}, DE{}, HL{}, IX{}, IY{};
    Z80Pair WZ{};                        // internal address register (MEMPTR)
    Z80Pair AF2{}, BC2{}, DE2{}, HL2{};  // alternate set
    uint8_t I = 0;
    uint8_t R = 0;       // all eight bits count opcode fetches
    uint8_t r_bit7 = 0;  // bit 7 as last written by LD R,A
    // The flags latch Q: F after an instruction that wrote the flags, 0 after
    // one that did not; SCF and CCF take bits 5 and 3 from (Q ^ F) | A.  It is
    // kept as the address that follows the last instruction that wrote the
    // flags: the instruction fetched there sees Q = F, any other Q = 0, so
    // instructions that leave the flags alone do no work for it.  (Only code
    // that rewrites or remaps the byte at that address and comes back to it
    // without a flag write in between could tell.)  A prefix without an index
    // form counts as an instruction of its own.
    static constexpr uint32_t no_q_pc = 0x10000;  // after reset and interrupts
    uint32_t q_pc = no_q_pc;
    uint32_t effective_addr = 0;
    bool bus_requested = false;
    bool halted = false;
    uint8_t IM = 0;
    bool IFF1 = false, IFF2 = false;
    bool ei_delay = false;
    uint32_t irq_lines = 0;      // bits 0-30 maskable request lines, bit 31 NMI
    uint32_t irq_hold_mask = 0;  // lines whose request survives while IFF1 is 0

    template <class Archive>
    void visit(Archive& a) {
        a.field(PC);
        a.field(SP);
        for (Z80Pair* p : {&AF, &BC, &DE, &HL, &IX, &IY, &WZ, &AF2, &BC2, &DE2, &HL2}) a.field(p->w);
        a.field(I);
        a.field(R);
        a.field(r_bit7);
        a.field(IM);
        a.field(IFF1);
        a.field(IFF2);
        a.field(ei_delay);
        a.field(halted);
        a.field(bus_requested);
        a.field(irq_lines);
        a.field(irq_hold_mask);
        a.field(effective_addr);
        a.field(cycles_left);
        a.field(pending_wait);
        a.field(prev_pc);
        a.field(q_pc);
    }
    // Null when every field holds what the processor can reach, else why not.
    const char* validate() const;
};

class Z80 final : public DEVICE, public Processor, public DebugTarget, public Z80Saved {
public:
    Z80(HostLink* frontend, DeviceList* machine);

    void init_device() override;
    void reset_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    // Sets or clears one request line (31: NMI); hold: the request survives
    // while IFF1 is 0.
    void set_irq_line(bool request, bool hold, int line);
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    int32_t execute(int32_t cycles) override;
    DebugTarget* debug_target() override { return this; }
    int32_t run_steps(const int32_t* stop, int32_t* done) override;
    // One instruction alone, as an instruction-level test sees it: EI does not
    // take the next instruction with it, no interrupt is checked and the
    // debugger is not consulted.  Returns its clocks, fetch waits included.
    int32_t execute_instruction();
    // Wait cycles charged to the next step.
    void add_wait_cycles(int32_t n) { pending_wait += n; }
    int32_t get_wait_cycles() const { return pending_wait; }
    uint32_t get_prev_pc() override { return prev_pc; }
    uint32_t get_pc() override { return PC; }

    DEVICE* get_debugger() override;
    uint32_t prog_addr_mask() override { return 0xFFFF; }
    uint32_t data_addr_mask() override { return 0xFFFF; }
    // The debugger's own accesses go to the real devices, never through the
    // breakpoint proxy; memory addresses wrap at 16 bits.
    void dbg_mem_write8(uint32_t addr, uint32_t data) override;
    uint32_t dbg_mem_read8(uint32_t addr) override;
    void dbg_port_write8(uint32_t port, uint32_t data) override;
    uint32_t dbg_port_read8(uint32_t port) override;
    // Register names are case-insensitive ("PC", "hl", "AF'", "IXH", "LY", ...).
    bool dbg_set_reg(const char* name, uint32_t value) override;
    void dbg_reg_dump(char* buffer, size_t size) override;
    int dbg_disassemble(uint32_t pc, char* buffer, size_t size) override;
    void dbg_reset() override { reset_device(); }

    // Flag bits of F.
    static constexpr uint8_t SF = 0x80, ZF = 0x40, YF = 0x20, HF = 0x10, XF = 0x08, PF = 0x04, NF = 0x02, CF = 0x01;
    // A prefix chain longer than this ends the step before its next prefix and
    // resumes in the next step (same result, bounded step length).
    static constexpr int max_prefix_chain = 64;

    // Links
    MemoryBus* memory_bus = nullptr;
    PortBus* io_bus = nullptr;
    InterruptSource* intr_source = &open_bus;
    DEBUGGER* debugger = nullptr;
    MemoryBus* real_memory = nullptr;  // copies of memory_bus and io_bus taken at init_device
    PortBus* real_io = nullptr;
    // memory_bus's page table, taken at init_device; an empty one (every
    // access a call) while the accesses go through the debugger.
    const MemoryMap* map = &no_map;
    static const MemoryMap no_map;
    struct OpenBus : InterruptSource {};
    static OpenBus open_bus;
    const MemoryMap* real_map = &no_map;
    OutputList busack_outputs;

    bool debugger_synced = false;  // the debugger's maps were refreshed since the console attached

private:
    struct Run;  // run_steps's loop, with the hot state held in it

    bool single_instruction = false;  // execute_instruction's run: one instruction alone
    // A run of one step (execute(-1), execute_instruction): its stop, and
    // the clock count it keeps for nobody.
    static constexpr int32_t one_clock = 1;
    int32_t lone_done = 0;
    int32_t execute_budget(int32_t cycles);
    bool debugger_enter();
    void debugger_leave();
    int32_t block_repeats(uint8_t op, int32_t room);
};
