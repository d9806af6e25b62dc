// The Z80 run loop and instruction executors.
//
// One step is one instruction (EI runs together with the instruction after
// it) followed by the interrupt check.  Every ALU flag byte comes from the
// tables of z80_tables.h; a memory access goes straight to the bank of
// memory_bus's page table when it has one there, every other memory and port
// access is one virtual call on memory_bus or io_bus.  Every instruction that
// writes the flags ends with latch_flags() (see q_pc).
//
// There is one loop, run_steps's: execute(-1) is a run with a budget of one
// clock, execute_instruction a run of one instruction taken alone.

// Every other bus access is a virtual call on a device this file cannot see, so a
// speculative guess of the base class's default would only add a compare.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-devirtualize-speculatively", "no-partial-inlining")
#endif

#include <algorithm>
#include <utility>

#include "cpu/z80.h"
#include "cpu/z80_tables.h"
#include "debugger/debugger.h"
#include "ground/host_link.h"

using namespace z80_tables;

#define rA AF.b.h
#define rF AF.b.l
#define rB BC.b.h
#define rC BC.b.l
#define rD DE.b.h
#define rE DE.b.l
#define rH HL.b.h
#define rL HL.b.l

// ---------------------------------------------------------------------------
// The run: steps back to back, with the PC, the clock count of the step and
// the inputs that only a call out can change (page table, the scheduler's
// stop, and the "slow" word) held in locals of run_steps.  A byte stored
// through a bank pointer may alias any member of the object, so members on
// that chain would be reloaded after every store; the registers stay in the
// object, where the compiler keeps what it can (holding them here as well
// measured slower: register pressure in the one big loop spills them to the
// stack).  A device called in between sees the PC and the clock of the step
// as it would between single steps; the CPU's own out-of-line functions
// (the debugger, bus requests, bulk block transfers) get the PC and the clock
// count and give them back.
//
// slow is nonzero while a step needs more than its instruction.  Its bit 0
// (step_work) stands for an interrupt line, a bus request, waits added from
// outside, EI's delay or a lone instruction; bit 1 (watch) for the debugger's
// console, attached or with its maps still marked refreshed, unless the
// instruction runs alone.  It is worked
// out again after every call out, so a console attached from another thread
// is seen at the next call out or the next run.

#define RUN_INLINE [[gnu::always_inline]] inline

struct Z80::Run {
    Run(Z80& cpu, const int32_t* stop, int32_t* done)
        : z(cpu), SP(cpu.SP), q_pc(cpu.q_pc), prev_pc(cpu.prev_pc), R(cpu.R), ei_delay(cpu.ei_delay),
          effective_addr(cpu.effective_addr), AF(cpu.AF), BC(cpu.BC), DE(cpu.DE), HL(cpu.HL), WZ(cpu.WZ), AF2(cpu.AF2),
          BC2(cpu.BC2), DE2(cpu.DE2), HL2(cpu.HL2), IX(cpu.IX), IY(cpu.IY), I(cpu.I), r_bit7(cpu.r_bit7), IM(cpu.IM),
          IFF1(cpu.IFF1), IFF2(cpu.IFF2), halted(cpu.halted), stop_at(stop), done_at(done) {
        load();
    }

    int32_t run();  // inlined into run_steps, which holds the object

    Z80& z;
    // Held here during the run.
    uint16_t PC;
    int32_t cycles_left;  // of the current step
    // Inputs only a call out changes.
    const MemoryMap* map;
    int32_t stop;
    uint32_t slow;
    static constexpr uint32_t step_work = 1, watch = 2;
    // Used in place.
    uint16_t& SP;
    uint32_t& q_pc;
    uint16_t& prev_pc;
    uint8_t& R;
    bool& ei_delay;
    uint32_t& effective_addr;
    Z80Pair &AF, &BC, &DE, &HL, &WZ;
    Z80Pair &AF2, &BC2, &DE2, &HL2, &IX, &IY;
    uint8_t &I, &r_bit7, &IM;
    bool &IFF1, &IFF2, &halted;
    const int32_t* const stop_at;
    int32_t* const done_at;
    int32_t used = 0;  // clocks of the finished steps

    RUN_INLINE void store() {
        z.PC = PC;
        z.cycles_left = cycles_left;
        *done_at = used;
    }
    RUN_INLINE void load_inputs() {
        map = z.map;
        stop = *stop_at;
        const bool work = (z.irq_lines | static_cast<uint32_t>(z.pending_wait) | z.bus_requested | ei_delay |
                           z.single_instruction) != 0;
        const bool watching = (z.debugger->console_attached.load(std::memory_order_relaxed) || z.debugger_synced) &&
                              !z.single_instruction;
        slow = (work ? step_work : 0) | (watching ? watch : 0);
    }
    RUN_INLINE void load() {
        PC = z.PC;
        cycles_left = z.cycles_left;
        load_inputs();
    }
    // A device call: before it, what a device may look at (the PC, the
    // scheduler's clock); after it, what a device may have changed.
    RUN_INLINE void bus_out() {
        z.PC = PC;
        *done_at = used;
    }
    RUN_INLINE uint32_t bus_fetch(uint32_t addr, int32_t* wait) {
        bus_out();
        const uint32_t v = z.memory_bus->fetch_opcode(addr, wait);
        load_inputs();
        return v;
    }
    RUN_INLINE uint32_t bus_read(uint32_t addr) {
        bus_out();
        const uint32_t v = z.memory_bus->mem_read8(addr);
        load_inputs();
        return v;
    }
    RUN_INLINE void bus_write(uint32_t addr, uint32_t data) {
        bus_out();
        z.memory_bus->mem_write8(addr, data);
        load_inputs();
    }
    RUN_INLINE uint32_t port_read(uint32_t port) {
        bus_out();
        const uint32_t v = z.io_bus->port_read8(port);
        load_inputs();
        return v;
    }
    RUN_INLINE void port_write(uint32_t port, uint32_t data) {
        bus_out();
        z.io_bus->port_write8(port, data);
        load_inputs();
    }
    RUN_INLINE uint32_t acknowledge() {
        bus_out();
        const uint32_t v = z.intr_source->irq_acknowledge();
        load_inputs();
        return v;
    }
    RUN_INLINE void reti_done() {
        bus_out();
        z.intr_source->on_reti();
        load_inputs();
    }
    RUN_INLINE void ei_done() {
        bus_out();
        z.intr_source->on_ei_done();
        load_inputs();
    }
    // A repeating block instruction that went back to itself continues in
    // bulk where it can (block_repeats).
    RUN_INLINE void repeat_in_bulk(uint8_t op) {
        if (ei_delay) return;
        store();
        used += z.block_repeats(op, *stop_at - used);
        load();
    }

    // Flags latch
    RUN_INLINE void latch_flags() { q_pc = PC; }
    RUN_INLINE uint8_t q_latch() const { return q_pc == prev_pc ? AF.b.l : 0; }  // Q as this instruction sees it

    // Steps
    bool consult_debugger();
    void check_interrupts();

    // Executors
    void exec_main(uint8_t op);
    void exec_cb(uint8_t op);
    void exec_ed(uint8_t op);                  // undefined opcodes do nothing
    bool exec_index(uint8_t op, Z80Pair& xy);  // false: no index form, run as unprefixed
    void exec_index_cb(uint8_t op);

    // Bus helpers
    uint8_t fetch_m1();
    uint8_t fetch_m1(int32_t& wait);
    uint8_t rd8(uint32_t addr);
    void wr8(uint32_t addr, uint8_t data);
    uint8_t imm8();
    uint16_t imm16();
    uint16_t rd16(uint32_t addr);
    void wr16(uint32_t addr, uint16_t data);
    void push(uint16_t v);
    uint16_t pop();
    uint8_t in8(uint16_t port);
    void out8(uint16_t port, uint8_t data);

    // ALU
    void add_a(uint8_t v);
    void adc_a(uint8_t v);
    void sub_a(uint8_t v);
    void sbc_a(uint8_t v);
    void and_a(uint8_t v);
    void xor_a(uint8_t v);
    void or_a(uint8_t v);
    void cp_a(uint8_t v);
    void alu(int kind, uint8_t v);
    uint8_t inc8(uint8_t v);
    uint8_t dec8(uint8_t v);
    uint16_t add16(uint16_t a, uint16_t b);
    void daa();
    void jr(bool cond);
    uint8_t rot(int kind, uint8_t v);
    void bit(int b, uint8_t v, uint8_t xy_source);
    void adc_hl(uint16_t v);
    void sbc_hl(uint16_t v);
    void block_ld(int dir);
    void block_cp(int dir);
    void block_in(int dir);
    void block_out(int dir);
    void index_addr(const Z80Pair& xy);
    uint8_t in_c();
    void out_c(uint8_t v);
    void store16(uint16_t v);
    uint16_t load16();
    void repeat();
    void repeat_io();
};

// Every function of Run is inlined into run_steps: a call that took its
// address would put the locals back in memory.

// ---------------------------------------------------------------------------
// Bus helpers

RUN_INLINE uint8_t Z80::Run::fetch_m1(int32_t& wait) {
    uint8_t op;
    const uint8_t* p = map->read[PC >> 13];
    if (p && PC != map->device_address) [[likely]] {
        op = p[PC & 0x1FFF];
        wait = map->fetch_wait;
    } else {
        wait = 0;
        op = static_cast<uint8_t>(bus_fetch(PC, &wait));
    }
    PC = PC + 1;
    R = R + 1;
    cycles_left -= wait;
    return op;
}

RUN_INLINE uint8_t Z80::Run::fetch_m1() {
    int32_t wait;
    return fetch_m1(wait);
}

RUN_INLINE uint8_t Z80::Run::rd8(uint32_t addr) {
    const uint8_t* p = map->read[(addr >> 13) & 7];
    if (p && addr != map->device_address) [[likely]]
        return p[addr & 0x1FFF];
    return static_cast<uint8_t>(bus_read(addr));
}

RUN_INLINE void Z80::Run::wr8(uint32_t addr, uint8_t data) {
    uint8_t* p = map->write[(addr >> 13) & 7];
    if (p && addr != map->device_address) [[likely]] {
        p[addr & 0x1FFF] = data;
        return;
    }
    bus_write(addr, data);
}

RUN_INLINE uint8_t Z80::Run::imm8() {
    uint8_t v = rd8(PC);
    PC = PC + 1;
    return v;
}

// The 16-bit accesses take both bank pointers before the first byte moves: a
// byte store may alias any member, which would reload map between the halves.
RUN_INLINE uint16_t Z80::Run::rd16(uint32_t addr) {
    const MemoryMap* m = map;
    const uint32_t next = (addr + 1) & 0xFFFF;
    const uint8_t* p = m->read[(addr >> 13) & 7];
    const uint8_t* q = m->read[next >> 13];
    if (p && q && addr != m->device_address && next != m->device_address) [[likely]]
        return static_cast<uint16_t>(p[addr & 0x1FFF] | q[next & 0x1FFF] << 8);
    uint8_t lo = rd8(addr);
    return static_cast<uint16_t>(lo | rd8(next) << 8);
}

RUN_INLINE uint16_t Z80::Run::imm16() {
    const MemoryMap* m = map;
    const uint32_t addr = PC, next = (addr + 1) & 0xFFFF;
    const uint8_t* p = m->read[addr >> 13];
    const uint8_t* q = m->read[next >> 13];
    if (p && q && addr != m->device_address && next != m->device_address) [[likely]] {
        PC = PC + 2;
        return static_cast<uint16_t>(p[addr & 0x1FFF] | q[next & 0x1FFF] << 8);
    }
    uint8_t lo = imm8();
    return static_cast<uint16_t>(lo | imm8() << 8);
}

RUN_INLINE void Z80::Run::wr16(uint32_t addr, uint16_t data) {
    const MemoryMap* m = map;
    const uint32_t next = (addr + 1) & 0xFFFF;
    uint8_t* p = m->write[(addr >> 13) & 7];
    uint8_t* q = m->write[next >> 13];
    if (p && q && addr != m->device_address && next != m->device_address) [[likely]] {
        p[addr & 0x1FFF] = static_cast<uint8_t>(data);
        q[next & 0x1FFF] = static_cast<uint8_t>(data >> 8);
        return;
    }
    wr8(addr, data & 0xFF);
    wr8(next, data >> 8);
}

RUN_INLINE void Z80::Run::push(uint16_t v) {
    SP = SP - 2;
    wr16(SP, v);
}

RUN_INLINE uint16_t Z80::Run::pop() {
    uint16_t v = rd16(SP);
    SP = SP + 2;
    return v;
}

RUN_INLINE uint8_t Z80::Run::in8(uint16_t port) { return static_cast<uint8_t>(port_read(port)); }
RUN_INLINE void Z80::Run::out8(uint16_t port, uint8_t data) { port_write(port, data); }

// ---------------------------------------------------------------------------
// ALU

RUN_INLINE void Z80::Run::add_a(uint8_t v) {
    uint8_t r = rA + v;
    rF = flags_add[rA << 8 | r];
    latch_flags();
    rA = r;
}

RUN_INLINE void Z80::Run::adc_a(uint8_t v) {
    unsigned c = rF & CF;
    uint8_t r = rA + v + c;
    rF = flags_add[c << 16 | rA << 8 | r];
    latch_flags();
    rA = r;
}

RUN_INLINE void Z80::Run::sub_a(uint8_t v) {
    uint8_t r = rA - v;
    rF = flags_sub[rA << 8 | r];
    latch_flags();
    rA = r;
}

RUN_INLINE void Z80::Run::sbc_a(uint8_t v) {
    unsigned c = rF & CF;
    uint8_t r = rA - v - c;
    rF = flags_sub[c << 16 | rA << 8 | r];
    latch_flags();
    rA = r;
}

RUN_INLINE void Z80::Run::and_a(uint8_t v) {
    rA &= v;
    rF = flags_szp[rA] | HF;
    latch_flags();
}

RUN_INLINE void Z80::Run::xor_a(uint8_t v) {
    rA ^= v;
    rF = flags_szp[rA];
    latch_flags();
}

RUN_INLINE void Z80::Run::or_a(uint8_t v) {
    rA |= v;
    rF = flags_szp[rA];
    latch_flags();
}

// Y and X of CP come from the operand, not the result.
RUN_INLINE void Z80::Run::cp_a(uint8_t v) {
    uint8_t r = rA - v;
    rF = (flags_sub[rA << 8 | r] & ~(YF | XF)) | (v & (YF | XF));
    latch_flags();
}

RUN_INLINE void Z80::Run::alu(int kind, uint8_t v) {
    // clang-format off
    switch (kind) {
    case 0: add_a(v); break;
    case 1: adc_a(v); break;
    case 2: sub_a(v); break;
    case 3: sbc_a(v); break;
    case 4: and_a(v); break;
    case 5: xor_a(v); break;
    case 6: or_a(v); break;
    default: cp_a(v); break;
    }
    // clang-format on
}

RUN_INLINE uint8_t Z80::Run::inc8(uint8_t v) {
    uint8_t r = v + 1;
    rF = (rF & CF) | flags_inc[r];
    latch_flags();
    return r;
}

RUN_INLINE uint8_t Z80::Run::dec8(uint8_t v) {
    uint8_t r = v - 1;
    rF = (rF & CF) | flags_dec[r];
    latch_flags();
    return r;
}

RUN_INLINE uint16_t Z80::Run::add16(uint16_t a, uint16_t b) {
    uint32_t r = uint32_t{a} + b;
    rF = (rF & (SF | ZF | PF)) | ((r >> 16) & CF) | (((a ^ b ^ r) >> 8) & HF) | ((r >> 8) & (YF | XF));
    latch_flags();
    WZ.w = a + 1;
    return static_cast<uint16_t>(r);
}

RUN_INLINE void Z80::Run::daa() {
    uint8_t a = rA, f = rF, adjust = 0;
    if ((a & 0x0F) > 9 || (f & HF)) adjust |= 0x06;
    if (a > 0x99 || (f & CF)) adjust |= 0x60;
    uint8_t r = (f & NF) ? a - adjust : a + adjust;
    rF = (f & (CF | NF)) | (a > 0x99 ? CF : 0) | ((a ^ r) & HF) | flags_szp[r];
    latch_flags();
    rA = r;
}

RUN_INLINE void Z80::Run::jr(bool cond) {
    int8_t e = static_cast<int8_t>(imm8());
    if (cond) {
        PC = PC + e;
        WZ.w = PC;
        cycles_left -= 5;
    }
}

// ---------------------------------------------------------------------------
// Unprefixed instructions.  The index groups continue here with opcodes they
// do not define; a prefix chain loops here instead of recursing.

RUN_INLINE void Z80::Run::exec_main(uint8_t op) {
    int chain = 0;
    int32_t wait = 0;
    for (;;) {
        prev_pc = PC - 1;
        cycles_left -= cycles_main[op];
        // clang-format off
        switch (op) {
        case 0x00: return;
        case 0x01: BC.w = imm16(); return;
        case 0x02: wr8(BC.w, rA); WZ.b.l = rC + 1; WZ.b.h = rA; return;
        case 0x03: BC.w = BC.w + 1; return;
        case 0x04: rB = inc8(rB); return;
        case 0x05: rB = dec8(rB); return;
        case 0x06: rB = imm8(); return;
        case 0x07: rA = static_cast<uint8_t>(rA << 1 | rA >> 7); rF = (rF & (SF | ZF | PF)) | (rA & (YF | XF | CF)); latch_flags(); return;
        case 0x08: std::swap(AF.w, AF2.w); return;
        case 0x09: HL.w = add16(HL.w, BC.w); return;
        case 0x0A: rA = rd8(BC.w); WZ.w = BC.w + 1; return;
        case 0x0B: BC.w = BC.w - 1; return;
        case 0x0C: rC = inc8(rC); return;
        case 0x0D: rC = dec8(rC); return;
        case 0x0E: rC = imm8(); return;
        case 0x0F: rF = (rF & (SF | ZF | PF)) | (rA & CF); rA = static_cast<uint8_t>(rA >> 1 | rA << 7); rF |= rA & (YF | XF); latch_flags(); return;
        case 0x10: {
            int8_t e = static_cast<int8_t>(imm8());
            rB = rB - 1;
            if (rB) {
                PC = PC + e;
                WZ.w = PC;
                cycles_left -= 5;
            }
            return;
        }
        case 0x11: DE.w = imm16(); return;
        case 0x12: wr8(DE.w, rA); WZ.b.l = rE + 1; WZ.b.h = rA; return;
        case 0x13: DE.w = DE.w + 1; return;
        case 0x14: rD = inc8(rD); return;
        case 0x15: rD = dec8(rD); return;
        case 0x16: rD = imm8(); return;
        case 0x17: { uint8_t a = rA; rA = static_cast<uint8_t>(a << 1 | (rF & CF)); rF = (rF & (SF | ZF | PF)) | (a >> 7) | (rA & (YF | XF)); latch_flags(); return; }
        case 0x18: { int8_t e = static_cast<int8_t>(imm8()); PC = PC + e; WZ.w = PC; return; }
        case 0x19: HL.w = add16(HL.w, DE.w); return;
        case 0x1A: rA = rd8(DE.w); WZ.w = DE.w + 1; return;
        case 0x1B: DE.w = DE.w - 1; return;
        case 0x1C: rE = inc8(rE); return;
        case 0x1D: rE = dec8(rE); return;
        case 0x1E: rE = imm8(); return;
        case 0x1F: { uint8_t a = rA; rA = static_cast<uint8_t>(a >> 1 | rF << 7); rF = (rF & (SF | ZF | PF)) | (a & CF) | (rA & (YF | XF)); latch_flags(); return; }
        case 0x20: jr(!(rF & ZF)); return;
        case 0x21: HL.w = imm16(); return;
        case 0x22: { uint16_t a = imm16(); wr16(a, HL.w); WZ.w = a + 1; return; }
        case 0x23: HL.w = HL.w + 1; return;
        case 0x24: rH = inc8(rH); return;
        case 0x25: rH = dec8(rH); return;
        case 0x26: rH = imm8(); return;
        case 0x27: daa(); return;
        case 0x28: jr(rF & ZF); return;
        case 0x29: HL.w = add16(HL.w, HL.w); return;
        case 0x2A: { uint16_t a = imm16(); HL.w = rd16(a); WZ.w = a + 1; return; }
        case 0x2B: HL.w = HL.w - 1; return;
        case 0x2C: rL = inc8(rL); return;
        case 0x2D: rL = dec8(rL); return;
        case 0x2E: rL = imm8(); return;
        case 0x2F: rA = ~rA; rF = (rF & (SF | ZF | PF | CF)) | HF | NF | (rA & (YF | XF)); latch_flags(); return;
        case 0x30: jr(!(rF & CF)); return;
        case 0x31: SP = imm16(); return;
        case 0x32: { uint16_t a = imm16(); wr8(a, rA); WZ.b.l = static_cast<uint8_t>(a + 1); WZ.b.h = rA; return; }
        case 0x33: SP = SP + 1; return;
        case 0x34: wr8(HL.w, inc8(rd8(HL.w))); return;
        case 0x35: wr8(HL.w, dec8(rd8(HL.w))); return;
        case 0x36: { uint8_t n = imm8(); wr8(HL.w, n); return; }
        case 0x37: rF = (rF & (SF | ZF | PF)) | CF | (((q_latch() ^ rF) | rA) & (YF | XF)); latch_flags(); return;
        case 0x38: jr(rF & CF); return;
        case 0x39: HL.w = add16(HL.w, SP); return;
        case 0x3A: { uint16_t a = imm16(); rA = rd8(a); WZ.w = a + 1; return; }
        case 0x3B: SP = SP - 1; return;
        case 0x3C: rA = inc8(rA); return;
        case 0x3D: rA = dec8(rA); return;
        case 0x3E: rA = imm8(); return;
        case 0x3F: rF = (rF & (SF | ZF | PF)) | ((rF & CF) ? HF : CF) | (((q_latch() ^ rF) | rA) & (YF | XF)); latch_flags(); return;
        case 0x40: return;  // LD B,B
        case 0x41: rB = rC; return;
        case 0x42: rB = rD; return;
        case 0x43: rB = rE; return;
        case 0x44: rB = rH; return;
        case 0x45: rB = rL; return;
        case 0x46: rB = rd8(HL.w); return;
        case 0x47: rB = rA; return;
        case 0x48: rC = rB; return;
        case 0x49: return;  // LD C,C
        case 0x4A: rC = rD; return;
        case 0x4B: rC = rE; return;
        case 0x4C: rC = rH; return;
        case 0x4D: rC = rL; return;
        case 0x4E: rC = rd8(HL.w); return;
        case 0x4F: rC = rA; return;
        case 0x50: rD = rB; return;
        case 0x51: rD = rC; return;
        case 0x52: return;  // LD D,D
        case 0x53: rD = rE; return;
        case 0x54: rD = rH; return;
        case 0x55: rD = rL; return;
        case 0x56: rD = rd8(HL.w); return;
        case 0x57: rD = rA; return;
        case 0x58: rE = rB; return;
        case 0x59: rE = rC; return;
        case 0x5A: rE = rD; return;
        case 0x5B: return;  // LD E,E
        case 0x5C: rE = rH; return;
        case 0x5D: rE = rL; return;
        case 0x5E: rE = rd8(HL.w); return;
        case 0x5F: rE = rA; return;
        case 0x60: rH = rB; return;
        case 0x61: rH = rC; return;
        case 0x62: rH = rD; return;
        case 0x63: rH = rE; return;
        case 0x64: return;  // LD H,H
        case 0x65: rH = rL; return;
        case 0x66: rH = rd8(HL.w); return;
        case 0x67: rH = rA; return;
        case 0x68: rL = rB; return;
        case 0x69: rL = rC; return;
        case 0x6A: rL = rD; return;
        case 0x6B: rL = rE; return;
        case 0x6C: rL = rH; return;
        case 0x6D: return;  // LD L,L
        case 0x6E: rL = rd8(HL.w); return;
        case 0x6F: rL = rA; return;
        case 0x70: wr8(HL.w, rB); return;
        case 0x71: wr8(HL.w, rC); return;
        case 0x72: wr8(HL.w, rD); return;
        case 0x73: wr8(HL.w, rE); return;
        case 0x74: wr8(HL.w, rH); return;
        case 0x75: wr8(HL.w, rL); return;
        case 0x76: halted = true; PC = PC - 1; return;  // HALT re-executes until an interrupt
        case 0x77: wr8(HL.w, rA); return;
        case 0x78: rA = rB; return;
        case 0x79: rA = rC; return;
        case 0x7A: rA = rD; return;
        case 0x7B: rA = rE; return;
        case 0x7C: rA = rH; return;
        case 0x7D: rA = rL; return;
        case 0x7E: rA = rd8(HL.w); return;
        case 0x7F: return;  // LD A,A
        case 0x80: add_a(rB); return;
        case 0x81: add_a(rC); return;
        case 0x82: add_a(rD); return;
        case 0x83: add_a(rE); return;
        case 0x84: add_a(rH); return;
        case 0x85: add_a(rL); return;
        case 0x86: add_a(rd8(HL.w)); return;
        case 0x87: add_a(rA); return;
        case 0x88: adc_a(rB); return;
        case 0x89: adc_a(rC); return;
        case 0x8A: adc_a(rD); return;
        case 0x8B: adc_a(rE); return;
        case 0x8C: adc_a(rH); return;
        case 0x8D: adc_a(rL); return;
        case 0x8E: adc_a(rd8(HL.w)); return;
        case 0x8F: adc_a(rA); return;
        case 0x90: sub_a(rB); return;
        case 0x91: sub_a(rC); return;
        case 0x92: sub_a(rD); return;
        case 0x93: sub_a(rE); return;
        case 0x94: sub_a(rH); return;
        case 0x95: sub_a(rL); return;
        case 0x96: sub_a(rd8(HL.w)); return;
        case 0x97: sub_a(rA); return;
        case 0x98: sbc_a(rB); return;
        case 0x99: sbc_a(rC); return;
        case 0x9A: sbc_a(rD); return;
        case 0x9B: sbc_a(rE); return;
        case 0x9C: sbc_a(rH); return;
        case 0x9D: sbc_a(rL); return;
        case 0x9E: sbc_a(rd8(HL.w)); return;
        case 0x9F: sbc_a(rA); return;
        case 0xA0: and_a(rB); return;
        case 0xA1: and_a(rC); return;
        case 0xA2: and_a(rD); return;
        case 0xA3: and_a(rE); return;
        case 0xA4: and_a(rH); return;
        case 0xA5: and_a(rL); return;
        case 0xA6: and_a(rd8(HL.w)); return;
        case 0xA7: and_a(rA); return;
        case 0xA8: xor_a(rB); return;
        case 0xA9: xor_a(rC); return;
        case 0xAA: xor_a(rD); return;
        case 0xAB: xor_a(rE); return;
        case 0xAC: xor_a(rH); return;
        case 0xAD: xor_a(rL); return;
        case 0xAE: xor_a(rd8(HL.w)); return;
        case 0xAF: xor_a(rA); return;
        case 0xB0: or_a(rB); return;
        case 0xB1: or_a(rC); return;
        case 0xB2: or_a(rD); return;
        case 0xB3: or_a(rE); return;
        case 0xB4: or_a(rH); return;
        case 0xB5: or_a(rL); return;
        case 0xB6: or_a(rd8(HL.w)); return;
        case 0xB7: or_a(rA); return;
        case 0xB8: cp_a(rB); return;
        case 0xB9: cp_a(rC); return;
        case 0xBA: cp_a(rD); return;
        case 0xBB: cp_a(rE); return;
        case 0xBC: cp_a(rH); return;
        case 0xBD: cp_a(rL); return;
        case 0xBE: cp_a(rd8(HL.w)); return;
        case 0xBF: cp_a(rA); return;
        case 0xC0: if (!(rF & ZF)) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xC1: BC.w = pop(); return;
        case 0xC2: { uint16_t a = imm16(); WZ.w = a; if (!(rF & ZF)) PC = a; return; }
        case 0xC3: PC = WZ.w = imm16(); return;
        case 0xC4: { uint16_t a = imm16(); WZ.w = a; if (!(rF & ZF)) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xC5: push(BC.w); return;
        case 0xC6: add_a(imm8()); return;
        case 0xC7: push(PC); PC = WZ.w = 0x00; return;
        case 0xC8: if (rF & ZF) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xC9: PC = WZ.w = pop(); return;
        case 0xCA: { uint16_t a = imm16(); WZ.w = a; if (rF & ZF) PC = a; return; }
        case 0xCB: exec_cb(fetch_m1()); return;
        case 0xCC: { uint16_t a = imm16(); WZ.w = a; if (rF & ZF) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xCD: { uint16_t a = imm16(); WZ.w = a; push(PC); PC = a; return; }
        case 0xCE: adc_a(imm8()); return;
        case 0xCF: push(PC); PC = WZ.w = 0x08; return;
        case 0xD0: if (!(rF & CF)) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xD1: DE.w = pop(); return;
        case 0xD2: { uint16_t a = imm16(); WZ.w = a; if (!(rF & CF)) PC = a; return; }
        case 0xD3: { uint8_t n = imm8(); out8(static_cast<uint16_t>(rA << 8 | n), rA); WZ.b.l = n + 1; WZ.b.h = rA; return; }
        case 0xD4: { uint16_t a = imm16(); WZ.w = a; if (!(rF & CF)) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xD5: push(DE.w); return;
        case 0xD6: sub_a(imm8()); return;
        case 0xD7: push(PC); PC = WZ.w = 0x10; return;
        case 0xD8: if (rF & CF) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xD9: std::swap(BC.w, BC2.w); std::swap(DE.w, DE2.w); std::swap(HL.w, HL2.w); return;
        case 0xDA: { uint16_t a = imm16(); WZ.w = a; if (rF & CF) PC = a; return; }
        case 0xDB: { uint16_t port = static_cast<uint16_t>(rA << 8 | imm8()); rA = in8(port); WZ.w = port + 1; return; }
        case 0xDC: { uint16_t a = imm16(); WZ.w = a; if (rF & CF) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xDE: sbc_a(imm8()); return;
        case 0xDF: push(PC); PC = WZ.w = 0x18; return;
        case 0xE0: if (!(rF & PF)) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xE1: HL.w = pop(); return;
        case 0xE2: { uint16_t a = imm16(); WZ.w = a; if (!(rF & PF)) PC = a; return; }
        case 0xE3: { uint16_t v = rd16(SP); wr16(SP, HL.w); HL.w = WZ.w = v; return; }
        case 0xE4: { uint16_t a = imm16(); WZ.w = a; if (!(rF & PF)) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xE5: push(HL.w); return;
        case 0xE6: and_a(imm8()); return;
        case 0xE7: push(PC); PC = WZ.w = 0x20; return;
        case 0xE8: if (rF & PF) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xE9: PC = HL.w; return;
        case 0xEA: { uint16_t a = imm16(); WZ.w = a; if (rF & PF) PC = a; return; }
        case 0xEB: std::swap(DE.w, HL.w); return;
        case 0xEC: { uint16_t a = imm16(); WZ.w = a; if (rF & PF) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xEE: xor_a(imm8()); return;
        case 0xEF: push(PC); PC = WZ.w = 0x28; return;
        case 0xF0: if (!(rF & SF)) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xF1: AF.w = pop(); return;
        case 0xF2: { uint16_t a = imm16(); WZ.w = a; if (!(rF & SF)) PC = a; return; }
        case 0xF3: IFF1 = IFF2 = false; return;
        case 0xF4: { uint16_t a = imm16(); WZ.w = a; if (!(rF & SF)) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xF5: push(AF.w); return;
        case 0xF6: or_a(imm8()); return;
        case 0xF7: push(PC); PC = WZ.w = 0x30; return;
        case 0xF8: if (rF & SF) { PC = pop(); WZ.w = PC; cycles_left -= 6; } return;
        case 0xF9: SP = HL.w; return;
        case 0xFA: { uint16_t a = imm16(); WZ.w = a; if (rF & SF) PC = a; return; }
        case 0xFB: IFF1 = IFF2 = true; ei_delay = true; slow |= step_work; return;
        case 0xFC: { uint16_t a = imm16(); WZ.w = a; if (rF & SF) { push(PC); PC = a; cycles_left -= 7; } return; }
        case 0xFE: cp_a(imm8()); return;
        case 0xFF: push(PC); PC = WZ.w = 0x38; return;

        // Prefixes: the following byte is an M1 fetch.  Opcodes the index
        // groups do not define continue below as unprefixed instructions.
        case 0xED: {
            uint8_t next = fetch_m1();
            cycles_left -= cycles_ed[next];
            exec_ed(next);
            return;
        }
        case 0xDD: {
            uint8_t next = fetch_m1(wait);
            if (exec_index(next, IX)) return;
            op = next;
            break;
        }
        case 0xFD: {
            uint8_t next = fetch_m1(wait);
            if (exec_index(next, IY)) return;
            op = next;
            break;
        }
        }
        // clang-format on
        // A long run of prefixes ends the step before the next prefix: its
        // fetch is undone so the next step fetches it again as its opcode,
        // which gives the same registers, cycles and R.
        if (++chain >= max_prefix_chain && (op == 0xDD || op == 0xFD || op == 0xED)) {
            PC = PC - 1;
            R = R - 1;
            cycles_left += wait;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// ALU of the prefixed groups

// CB rotates and shifts by bits 3-5 of the opcode: RLC RRC RL RR SLA SRA SLL SRL.
RUN_INLINE uint8_t Z80::Run::rot(int kind, uint8_t v) {
    uint8_t r, c;
    // clang-format off
    switch (kind) {
    case 0: r = static_cast<uint8_t>(v << 1 | v >> 7); c = v >> 7; break;
    case 1: r = static_cast<uint8_t>(v >> 1 | v << 7); c = v & 1; break;
    case 2: r = static_cast<uint8_t>(v << 1 | (rF & CF)); c = v >> 7; break;
    case 3: r = static_cast<uint8_t>(v >> 1 | rF << 7); c = v & 1; break;
    case 4: r = static_cast<uint8_t>(v << 1); c = v >> 7; break;
    case 5: r = static_cast<uint8_t>(v >> 1 | (v & 0x80)); c = v & 1; break;
    case 6: r = static_cast<uint8_t>(v << 1 | 1); c = v >> 7; break;
    default: r = v >> 1; c = v & 1; break;
    }
    // clang-format on
    rF = flags_szp[r] | c;
    latch_flags();
    return r;
}

// BIT b: Y and X come from xy_source (the register, or the high byte of WZ
// for the memory forms).
RUN_INLINE void Z80::Run::bit(int b, uint8_t v, uint8_t xy_source) {
    rF = (rF & CF) | HF | (flags_sz_bit[v & (1 << b)] & ~(YF | XF)) | (xy_source & (YF | XF));
    latch_flags();
}
RUN_INLINE void Z80::Run::adc_hl(uint16_t v) {
    uint32_t hl = HL.w, c = rF & CF;
    uint32_t r = hl + v + c;
    WZ.w = static_cast<uint16_t>(hl + 1);
    rF = ((r >> 8) & (SF | YF | XF)) | ((r & 0xFFFF) ? 0 : ZF) | (((hl ^ v ^ r) >> 8) & HF) |
         (((~(hl ^ v) & (hl ^ r)) >> 13) & PF) | ((r >> 16) & CF);
    latch_flags();
    HL.w = static_cast<uint16_t>(r);
}

RUN_INLINE void Z80::Run::sbc_hl(uint16_t v) {
    uint32_t hl = HL.w, c = rF & CF;
    uint32_t r = hl - v - c;
    WZ.w = static_cast<uint16_t>(hl + 1);
    rF = ((r >> 8) & (SF | YF | XF)) | ((r & 0xFFFF) ? 0 : ZF) | (((hl ^ v ^ r) >> 8) & HF) |
         ((((hl ^ v) & (hl ^ r)) >> 13) & PF) | ((r >> 16) & CF) | NF;
    latch_flags();
    HL.w = static_cast<uint16_t>(r);
}

// LDI/LDD: one byte from (HL) to (DE).
RUN_INLINE void Z80::Run::block_ld(int dir) {
    uint8_t v = rd8(HL.w);
    wr8(DE.w, v);
    HL.w = HL.w + dir;
    DE.w = DE.w + dir;
    BC.w = BC.w - 1;
    uint8_t n = rA + v;
    rF = (rF & (SF | ZF | CF)) | (BC.w ? PF : 0) | ((n << 4) & YF) | (n & XF);
    latch_flags();
}

// CPI/CPD: compare A with (HL).
RUN_INLINE void Z80::Run::block_cp(int dir) {
    uint8_t v = rd8(HL.w);
    uint8_t r = rA - v;
    HL.w = HL.w + dir;
    BC.w = BC.w - 1;
    uint8_t h = (rA ^ v ^ r) & HF;
    uint8_t n = h ? r - 1 : r;
    rF = (rF & CF) | NF | (flags_sz[r] & (SF | ZF)) | h | ((n << 4) & YF) | (n & XF) | (BC.w ? PF : 0);
    latch_flags();
    WZ.w = WZ.w + dir;
}

// INI/IND: port (BC) to (HL); the port address is BC before B is decremented.
RUN_INLINE void Z80::Run::block_in(int dir) {
    uint16_t port = BC.w;
    uint8_t v = in8(port);
    rB = rB - 1;
    WZ.w = port + dir;
    wr8(HL.w, v);
    HL.w = HL.w + dir;
    unsigned t = v + ((rC + dir) & 0xFF);
    rF = flags_sz[rB] | ((v >> 6) & NF) | (t > 0xFF ? (HF | CF) : 0) | (flags_szp[(t & 7) ^ rB] & PF);
    latch_flags();
}

// OUTI/OUTD: (HL) to port (BC); the port address is BC after B is decremented.
RUN_INLINE void Z80::Run::block_out(int dir) {
    uint8_t v = rd8(HL.w);
    rB = rB - 1;
    WZ.w = BC.w + dir;
    out8(BC.w, v);
    HL.w = HL.w + dir;
    unsigned t = v + rL;
    rF = flags_sz[rB] | ((v >> 6) & NF) | (t > 0xFF ? (HF | CF) : 0) | (flags_szp[(t & 7) ^ rB] & PF);
    latch_flags();
}

RUN_INLINE void Z80::Run::index_addr(const Z80Pair& xy) {
    int8_t d = static_cast<int8_t>(imm8());
    effective_addr = static_cast<uint16_t>(xy.w + d);
    WZ.w = static_cast<uint16_t>(effective_addr);
}

// ---------------------------------------------------------------------------
// CB group

RUN_INLINE void Z80::Run::exec_cb(uint8_t op) {
    cycles_left -= cycles_cb[op];
    int operand = op & 7, y = (op >> 3) & 7;
    uint8_t* reg = nullptr;
    // clang-format off
    switch (operand) {
    case 0: reg = &rB; break;
    case 1: reg = &rC; break;
    case 2: reg = &rD; break;
    case 3: reg = &rE; break;
    case 4: reg = &rH; break;
    case 5: reg = &rL; break;
    case 7: reg = &rA; break;
    default: break;
    }
    // clang-format on
    uint8_t v = reg ? *reg : rd8(HL.w);
    // clang-format off
    switch (op >> 6) {
    case 0: v = rot(y, v); break;
    case 1: bit(y, v, reg ? v : WZ.b.h); return;
    case 2: v &= static_cast<uint8_t>(~(1 << y)); break;
    default: v |= static_cast<uint8_t>(1 << y); break;
    }
    // clang-format on
    if (reg) *reg = v;
    else wr8(HL.w, v);
}

// ---------------------------------------------------------------------------
// ED group

// IN r,(C): WZ from BC before the load (IN B/C change it).
RUN_INLINE uint8_t Z80::Run::in_c() {
    uint8_t v = in8(BC.w);
    WZ.w = BC.w + 1;
    rF = (rF & CF) | flags_szp[v];
    latch_flags();
    return v;
}

RUN_INLINE void Z80::Run::out_c(uint8_t v) {
    out8(BC.w, v);
    WZ.w = BC.w + 1;
}

RUN_INLINE void Z80::Run::store16(uint16_t v) {
    uint16_t a = imm16();
    wr16(a, v);
    WZ.w = a + 1;
}

RUN_INLINE uint16_t Z80::Run::load16() {
    uint16_t a = imm16();
    WZ.w = a + 1;
    return rd16(a);
}

// A repeating block instruction goes back to its first byte; WZ is then that
// address + 1, and bits 5 and 3 of F are its bits 13 and 11.
RUN_INLINE void Z80::Run::repeat() {
    PC = PC - 2;
    cycles_left -= 5;
    WZ.w = PC + 1;
    rF = (rF & ~(YF | XF)) | (WZ.b.h & (YF | XF));
    latch_flags();
}

// The I/O group's repeat also changes H and P/V once more, by the carry of the
// transfer, bit 7 of the byte (in N) and the decremented B.  odd(v) is P/V
// when the low three bits of v have an odd number of ones.
RUN_INLINE void Z80::Run::repeat_io() {
    repeat();
    auto odd = [](unsigned v) { return static_cast<uint8_t>((flags_szp[v & 7] & PF) ^ PF); };
    uint8_t f = rF;
    if (!(f & CF)) {
        f ^= odd(rB);
    } else if (f & NF) {
        f = (f & ~HF) | ((rB & 0x0F) == 0x00 ? HF : 0);
        f ^= odd(rB - 1u);
    } else {
        f = (f & ~HF) | ((rB & 0x0F) == 0x0F ? HF : 0);
        f ^= odd(rB + 1u);
    }
    rF = f;
    latch_flags();
}

// Further repeats of LDIR, LDDR, CPIR or CPDR, whose first step has just
// gone back to the instruction: as many as the run's clocks left after this
// step (room) allow, in bulk while the instruction, the source and the
// destination are plain memory, each with the clocks, fetch waits, R, flags,
// WZ and Q of a step of its own.  The repeat that ends the instruction, a
// byte at the device address, a store into the instruction's own bytes (the
// next repeat fetches them again) and everything else are left to the steps,
// which come back here on their next repeat.  The step's clocks are left as
// those of the last repeat; the clocks before it are returned, for the run.
[[gnu::noinline]] int32_t Z80::block_repeats(uint8_t op, int32_t room) {
    if (irq_lines || bus_requested || pending_wait || debugger->console_attached.load(std::memory_order_relaxed))
        return 0;
    const MemoryMap& m = *map;
    const uint16_t at = PC, at1 = PC + 1;
    const uint8_t* f0 = m.read[at >> 13];
    const uint8_t* f1 = m.read[at1 >> 13];
    if (!f0 || !f1 || at == m.device_address || at1 == m.device_address) return 0;
    f0 += at & 0x1FFF;
    f1 += at1 & 0x1FFF;
    if (*f0 != 0xED || *f1 != op) return 0;  // the first repeat stored over it
    const int32_t cost = cycles_main[0xED] + cycles_ed[op] + 5 + 2 * m.fetch_wait;
    const int64_t left = int64_t{room} + cycles_left;  // clocks before the stop once this step ends
    if (left <= 0) return 0;
    const int64_t budget = (left + cost - 1) / cost;
    const int dir = op & 8 ? -1 : 1;
    const bool compare = op & 1;
    // Addresses from a, in the direction of the transfer, that stay in a's bank.
    auto in_bank = [dir](uint16_t a) -> uint32_t { return dir > 0 ? 0x2000 - (a & 0x1FFF) : (a & 0x1FFF) + 1; };
    // n shortened to end before the byte at distance d, when it lies ahead.
    auto before = [](uint32_t& n, int64_t d) {
        if (d >= 0 && d < n) n = static_cast<uint32_t>(d);
    };
    int64_t done = 0;
    uint8_t v = 0;  // the last byte compared
    while (done < budget && BC.w > 1) {
        uint32_t n = static_cast<uint32_t>(std::min<int64_t>(budget - done, BC.w - 1));
        const uint8_t* src = m.read[HL.w >> 13];
        if (!src) break;
        n = std::min(n, in_bank(HL.w));
        if (m.device_address >> 13 == uint32_t{HL.w} >> 13) before(n, dir * (int64_t{m.device_address} - HL.w));
        src += HL.w & 0x1FFF;
        uint8_t* dst = nullptr;
        if (!compare) {
            dst = m.write[DE.w >> 13];
            if (!dst) break;
            n = std::min(n, in_bank(DE.w));
            if (m.device_address >> 13 == uint32_t{DE.w} >> 13) before(n, dir * (int64_t{m.device_address} - DE.w));
            dst += DE.w & 0x1FFF;
            const auto d = reinterpret_cast<uintptr_t>(dst);
            before(n, dir * static_cast<int64_t>(reinterpret_cast<uintptr_t>(f0) - d));
            before(n, dir * static_cast<int64_t>(reinterpret_cast<uintptr_t>(f1) - d));
        }
        if (n == 0) break;
        if (!compare) {
            if (dir > 0)
                for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
            else
                for (uint32_t i = 0; i < n; ++i) *(dst - i) = *(src - i);
            DE.w = static_cast<uint16_t>(DE.w + dir * static_cast<int32_t>(n));
        } else {
            // The byte equal to A ends the instruction: its step does it.
            uint32_t i = 0;
            for (; i < n && src[dir * static_cast<int32_t>(i)] != rA; ++i) v = src[dir * static_cast<int32_t>(i)];
            n = i;
            if (n == 0) break;
        }
        HL.w = static_cast<uint16_t>(HL.w + dir * static_cast<int32_t>(n));
        BC.w = static_cast<uint16_t>(BC.w - n);
        R = static_cast<uint8_t>(R + 2 * n);
        done += n;
    }
    if (!done) return 0;
    const int32_t before_last = static_cast<int32_t>(done * cost) - cycles_left - cost;
    cycles_left = -cost;
    if (compare) {
        // As block_cp and repeat leave it: S and H of the last compare, Z 0,
        // P/V 1 (BC is not 0), Y and X from WZ.
        const uint8_t r = rA - v;
        rF = (rF & CF) | NF | (r & SF) | ((rA ^ v ^ r) & HF) | PF | (WZ.b.h & (YF | XF));
    }
    return before_last;
}

RUN_INLINE void Z80::Run::exec_ed(uint8_t op) {
    // clang-format off
    switch (op) {
    case 0x40: rB = in_c(); return;
    case 0x48: rC = in_c(); return;
    case 0x50: rD = in_c(); return;
    case 0x58: rE = in_c(); return;
    case 0x60: rH = in_c(); return;
    case 0x68: rL = in_c(); return;
    case 0x70: in_c(); return;
    case 0x78: rA = in_c(); return;
    case 0x41: out_c(rB); return;
    case 0x49: out_c(rC); return;
    case 0x51: out_c(rD); return;
    case 0x59: out_c(rE); return;
    case 0x61: out_c(rH); return;
    case 0x69: out_c(rL); return;
    case 0x71: out_c(0); return;
    case 0x79: out_c(rA); return;
    case 0x42: sbc_hl(BC.w); return;
    case 0x52: sbc_hl(DE.w); return;
    case 0x62: sbc_hl(HL.w); return;
    case 0x72: sbc_hl(SP); return;
    case 0x4A: adc_hl(BC.w); return;
    case 0x5A: adc_hl(DE.w); return;
    case 0x6A: adc_hl(HL.w); return;
    case 0x7A: adc_hl(SP); return;
    case 0x43: store16(BC.w); return;
    case 0x53: store16(DE.w); return;
    case 0x63: store16(HL.w); return;
    case 0x73: store16(SP); return;
    case 0x4B: BC.w = load16(); return;
    case 0x5B: DE.w = load16(); return;
    case 0x6B: HL.w = load16(); return;
    case 0x7B: SP = load16(); return;
    case 0x44: case 0x4C: case 0x54: case 0x5C: case 0x64: case 0x6C: case 0x74: case 0x7C: {
        uint8_t r = static_cast<uint8_t>(0 - rA);
        rF = flags_sub[r];
        latch_flags();
        rA = r;
        return;
    }
    case 0x45: case 0x55: case 0x65: case 0x75:  // RETN
        PC = WZ.w = pop();
        IFF1 = IFF2;
        return;
    case 0x4D: case 0x5D: case 0x6D: case 0x7D:  // RETI
        PC = WZ.w = pop();
        IFF1 = IFF2;
        reti_done();
        return;
    case 0x46: case 0x4E: case 0x66: case 0x6E: IM = 0; return;
    case 0x56: case 0x76: IM = 1; return;
    case 0x5E: case 0x7E: IM = 2; return;
    case 0x47: I = rA; return;
    case 0x4F: R = rA; r_bit7 = rA & 0x80; return;
    case 0x57: rA = I; rF = (rF & CF) | flags_sz[rA] | (IFF2 ? PF : 0); latch_flags(); return;
    case 0x5F: rA = (R & 0x7F) | r_bit7; rF = (rF & CF) | flags_sz[rA] | (IFF2 ? PF : 0); latch_flags(); return;
    case 0x67: {  // RRD
        uint8_t v = rd8(HL.w);
        wr8(HL.w, static_cast<uint8_t>(rA << 4 | v >> 4));
        rA = (rA & 0xF0) | (v & 0x0F);
        rF = (rF & CF) | flags_szp[rA];
        latch_flags();
        WZ.w = HL.w + 1;
        return;
    }
    case 0x6F: {  // RLD
        uint8_t v = rd8(HL.w);
        wr8(HL.w, static_cast<uint8_t>(v << 4 | (rA & 0x0F)));
        rA = (rA & 0xF0) | (v >> 4);
        rF = (rF & CF) | flags_szp[rA];
        latch_flags();
        WZ.w = HL.w + 1;
        return;
    }
    case 0xA0: block_ld(1); return;
    case 0xA8: block_ld(-1); return;
    case 0xB0: block_ld(1); if (BC.w != 0) { repeat(); repeat_in_bulk(op); } return;
    case 0xB8: block_ld(-1); if (BC.w != 0) { repeat(); repeat_in_bulk(op); } return;
    case 0xA1: block_cp(1); return;
    case 0xA9: block_cp(-1); return;
    case 0xB1: block_cp(1); if (BC.w != 0 && !(rF & ZF)) { repeat(); repeat_in_bulk(op); } return;
    case 0xB9: block_cp(-1); if (BC.w != 0 && !(rF & ZF)) { repeat(); repeat_in_bulk(op); } return;
    case 0xA2: block_in(1); return;
    case 0xAA: block_in(-1); return;
    case 0xB2: block_in(1); if (rB != 0) repeat_io(); return;
    case 0xBA: block_in(-1); if (rB != 0) repeat_io(); return;
    case 0xA3: block_out(1); return;
    case 0xAB: block_out(-1); return;
    case 0xB3: block_out(1); if (rB != 0) repeat_io(); return;
    case 0xBB: block_out(-1); if (rB != 0) repeat_io(); return;
    default: return;  // undefined: a no-operation of two M1 fetches
    }
    // clang-format on
}

// ---------------------------------------------------------------------------
// DD and FD groups: xy is IX or IY.  In the register forms H and L become the
// index halves; with an (IX+d) operand they stay the real H and L.

RUN_INLINE bool Z80::Run::exec_index(uint8_t op, Z80Pair& xy) {
    cycles_left -= cycles_index[op];
    uint8_t& xh = xy.b.h;
    uint8_t& xl = xy.b.l;
    // clang-format off
    switch (op) {
    case 0x09: xy.w = add16(xy.w, BC.w); return true;
    case 0x19: xy.w = add16(xy.w, DE.w); return true;
    case 0x29: xy.w = add16(xy.w, xy.w); return true;
    case 0x39: xy.w = add16(xy.w, SP); return true;
    case 0x21: xy.w = imm16(); return true;
    case 0x22: { uint16_t a = imm16(); wr16(a, xy.w); WZ.w = a + 1; return true; }
    case 0x2A: { uint16_t a = imm16(); xy.w = rd16(a); WZ.w = a + 1; return true; }
    case 0x23: xy.w = xy.w + 1; return true;
    case 0x2B: xy.w = xy.w - 1; return true;
    case 0x24: xh = inc8(xh); return true;
    case 0x25: xh = dec8(xh); return true;
    case 0x26: xh = imm8(); return true;
    case 0x2C: xl = inc8(xl); return true;
    case 0x2D: xl = dec8(xl); return true;
    case 0x2E: xl = imm8(); return true;
    case 0x34: index_addr(xy); wr8(effective_addr, inc8(rd8(effective_addr))); return true;
    case 0x35: index_addr(xy); wr8(effective_addr, dec8(rd8(effective_addr))); return true;
    case 0x36: { index_addr(xy); uint8_t n = imm8(); wr8(effective_addr, n); return true; }

    case 0x44: rB = xh; return true;
    case 0x45: rB = xl; return true;
    case 0x46: index_addr(xy); rB = rd8(effective_addr); return true;
    case 0x4C: rC = xh; return true;
    case 0x4D: rC = xl; return true;
    case 0x4E: index_addr(xy); rC = rd8(effective_addr); return true;
    case 0x54: rD = xh; return true;
    case 0x55: rD = xl; return true;
    case 0x56: index_addr(xy); rD = rd8(effective_addr); return true;
    case 0x5C: rE = xh; return true;
    case 0x5D: rE = xl; return true;
    case 0x5E: index_addr(xy); rE = rd8(effective_addr); return true;
    case 0x60: xh = rB; return true;
    case 0x61: xh = rC; return true;
    case 0x62: xh = rD; return true;
    case 0x63: xh = rE; return true;
    case 0x64: return true;  // LD IXh,IXh
    case 0x65: xh = xl; return true;
    case 0x66: index_addr(xy); rH = rd8(effective_addr); return true;
    case 0x67: xh = rA; return true;
    case 0x68: xl = rB; return true;
    case 0x69: xl = rC; return true;
    case 0x6A: xl = rD; return true;
    case 0x6B: xl = rE; return true;
    case 0x6C: xl = xh; return true;
    case 0x6D: return true;  // LD IXl,IXl
    case 0x6E: index_addr(xy); rL = rd8(effective_addr); return true;
    case 0x6F: xl = rA; return true;
    case 0x70: index_addr(xy); wr8(effective_addr, rB); return true;
    case 0x71: index_addr(xy); wr8(effective_addr, rC); return true;
    case 0x72: index_addr(xy); wr8(effective_addr, rD); return true;
    case 0x73: index_addr(xy); wr8(effective_addr, rE); return true;
    case 0x74: index_addr(xy); wr8(effective_addr, rH); return true;
    case 0x75: index_addr(xy); wr8(effective_addr, rL); return true;
    case 0x77: index_addr(xy); wr8(effective_addr, rA); return true;
    case 0x7C: rA = xh; return true;
    case 0x7D: rA = xl; return true;
    case 0x7E: index_addr(xy); rA = rd8(effective_addr); return true;

    // ALU on a half or on (IX+d): bits 3-5 select the operation.
    case 0x84: case 0x8C: case 0x94: case 0x9C: case 0xA4: case 0xAC: case 0xB4: case 0xBC:
        alu((op >> 3) & 7, xh);
        return true;
    case 0x85: case 0x8D: case 0x95: case 0x9D: case 0xA5: case 0xAD: case 0xB5: case 0xBD:
        alu((op >> 3) & 7, xl);
        return true;
    case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE:
        index_addr(xy);
        alu((op >> 3) & 7, rd8(effective_addr));
        return true;

    case 0xCB:  // displacement, then the operation byte, both plain operand reads
        index_addr(xy);
        exec_index_cb(imm8());
        return true;
    case 0xE1: xy.w = pop(); return true;
    case 0xE3: { uint16_t v = rd16(SP); wr16(SP, xy.w); xy.w = WZ.w = v; return true; }
    case 0xE5: push(xy.w); return true;
    case 0xE9: PC = xy.w; return true;
    case 0xF9: SP = xy.w; return true;
    default: return false;
    }
    // clang-format on
}

// DD CB d op / FD CB d op on (IX+d), effective_addr already set.  Rotates,
// shifts, RES and SET also copy the result into a register unless the low
// three bits are 6; BIT takes Y and X from the address's high byte.
RUN_INLINE void Z80::Run::exec_index_cb(uint8_t op) {
    cycles_left -= cycles_index_cb(op);
    uint16_t ea = static_cast<uint16_t>(effective_addr);
    uint8_t v = rd8(ea);
    int y = (op >> 3) & 7;
    // clang-format off
    switch (op >> 6) {
    case 0: v = rot(y, v); break;
    case 1: bit(y, v, ea >> 8); return;
    case 2: v &= static_cast<uint8_t>(~(1 << y)); break;
    default: v |= static_cast<uint8_t>(1 << y); break;
    }
    // clang-format on
    wr8(ea, v);
    // clang-format off
    switch (op & 7) {
    case 0: rB = v; break;
    case 1: rC = v; break;
    case 2: rD = v; break;
    case 3: rE = v; break;
    case 4: rH = v; break;
    case 5: rL = v; break;
    case 7: rA = v; break;
    default: break;
    }
    // clang-format on
}

// ---------------------------------------------------------------------------
// Debugger

// Before an instruction while the console is attached: execution breakpoint,
// then wait while the console holds the CPU.  True when debugger_leave must
// follow the instruction; the buses point at the debugger for it only while
// an access breakpoint is enabled.
[[gnu::noinline]] bool Z80::debugger_enter() {
    if (!debugger_synced) {
        debugger->refresh_maps();
        debugger_synced = true;
    }
    debugger->check_exec_breakpoint_mapped(PC);
    // Holds requested during the last instruction take effect here, where
    // the CPU has finished it and stays still while held.
    bool held = false;
    if (debugger->hold_requested.load(std::memory_order_relaxed) && debugger->hold_requested.exchange(0)) {
        debugger->cpu_held = 1;
        debugger->wake();
        held = true;
    }
    // A hold set here counts even when the console has let the CPU go again
    // before this line: it may have changed the tables meanwhile.
    if (held || debugger->cpu_held) {
        debugger->wait_while_held(frontend);
        debugger->refresh_maps();  // the console may have changed the tables
    }
    if (!debugger->console_attached) {
        // The console detached while this call ran: a hold it set from a
        // single step that crossed the detach must not wait for the next
        // console, which would take it for a CPU already held.
        debugger->cpu_held = 0;
        debugger->hold_requested = 0;
        return false;
    }
    if (debugger->access_breakpoints) {
        memory_bus = debugger;
        io_bus = debugger;
        map = &no_map;
    }
    return true;
}

[[gnu::noinline]] void Z80::debugger_leave() {
    if (!debugger->free_running) debugger->hold_requested = 1;  // single step
    memory_bus = real_memory;
    io_bus = real_io;
    map = real_map;
}

// Accepting an interrupt or an NMI starts with an M1 cycle: R counts it, and
// it takes the machine's M1 wait as an opcode fetch does (fetch_wait of the
// memory's page table): 11, 13, 19 clocks for an NMI, IM 1 and IM 2 before
// the wait.  It writes no flags, so Q is 0 for the first instruction of the
// handler.
RUN_INLINE void Z80::Run::check_interrupts() {
    if (z.irq_lines & 0x80000000u) {
        if (halted) {
            PC = PC + 1;
            halted = false;
        }
        R = R + 1;
        q_pc = no_q_pc;
        push(PC);
        cycles_left -= 11 + z.real_map->fetch_wait;
        z.irq_lines &= ~0x80000000u;
        WZ.w = PC = 0x0066;
        IFF1 = false;
        return;
    }
    if (!IFF1) {
        z.irq_lines &= z.irq_hold_mask;
        return;
    }
    if (halted) {
        PC = PC + 1;
        halted = false;
    }
    R = R + 1;
    q_pc = no_q_pc;
    uint32_t v = acknowledge();
    uint8_t op = v & 0xFF;
    // clang-format off
    switch (IM) {
    case 1:
        push(PC);
        cycles_left -= 13 + z.real_map->fetch_wait;
        PC = 0x0038;
        break;
    case 2:
        push(PC);
        PC = rd16(static_cast<uint16_t>(I << 8 | op));
        cycles_left -= 19 + z.real_map->fetch_wait;
        break;
    default:  // IM 0: the data bus carries an instruction
        if (op == 0xC3) {
            PC = static_cast<uint16_t>(v >> 8);
        } else if (op == 0xCD) {
            push(PC);
            PC = static_cast<uint16_t>(v >> 8);
        } else if ((op & 0xC7) == 0xC7) {
            push(PC);
            PC = op & 0x38;
        }
        cycles_left -= cycles_main[op] + 2 + z.real_map->fetch_wait;
        break;
    }
    // clang-format on
    IFF1 = IFF2 = false;
    z.irq_lines = 0;
    WZ.w = PC;
}

// ---------------------------------------------------------------------------
// Steps

// Before an instruction of a slow step: the debugger, while its console is
// attached.  True when debugger_leave must follow the instruction.
RUN_INLINE bool Z80::Run::consult_debugger() {
    if (z.debugger->console_attached.load(std::memory_order_relaxed)) {
        if (!z.debugger_synced || !z.debugger->quiet_at(PC)) {
            store();
            const bool routed = z.debugger_enter();
            load();
            return routed;
        }
    } else if (z.debugger_synced) z.debugger_synced = false;
    return false;
}

// The steps.  A step with slow clear at its start and still clear after its
// instruction is that instruction alone; otherwise the step also takes what
// slow stands for: before the instruction the bus request, the waits added
// since the last step and the debugger; after it the instruction after EI,
// the interrupt check and the waits added during the step.  The one
// instruction site keeps the executors inlined once.
RUN_INLINE int32_t Z80::Run::run() {
    do {
        cycles_left = 0;
        if (slow & step_work) [[unlikely]] {
            if (z.bus_requested && !z.single_instruction) {
                store();
                const int32_t n = z.execute_budget(-1);
                load();
                used += n;
                continue;
            }
            cycles_left = -z.pending_wait;
            z.pending_wait = 0;
            ei_delay = false;
        }
        for (bool after_ei = false;; after_ei = true) {
            bool routed = false;
            if (slow & watch) routed = consult_debugger();
            exec_main(fetch_m1());
            if (!slow) [[likely]]
                break;
            if (routed) {
                store();
                z.debugger_leave();
                load();
            }
            if (!(slow & step_work) || z.single_instruction) break;
            if (ei_delay) {
                if (!after_ei) continue;
                ei_done();
            }
            if (z.irq_lines) check_interrupts();
            cycles_left -= z.pending_wait;
            z.pending_wait = 0;
            load_inputs();
            break;
        }
        used -= cycles_left;
    } while (used < stop);
    store();
    return used;
}

int32_t Z80::run_steps(const int32_t* stop, int32_t* done) { return Run(*this, stop, done).run(); }

// The scheduler's case: exactly one step.  A leftover budget of an earlier
// call is discarded.
int32_t Z80::execute(int32_t cycles) {
    if (cycles == -1) [[likely]]
        return Z80::run_steps(&one_clock, &lone_done);
    return execute_budget(cycles);
}

int32_t Z80::execute_instruction() {
    single_instruction = true;
    const int32_t n = Z80::run_steps(&one_clock, &lone_done);
    single_instruction = false;
    return n;
}

// Bus request, or a budget: steps while the budget (plus the previous call's
// leftover, negative after an overshoot) lasts.
[[gnu::noinline]] int32_t Z80::execute_budget(int32_t cycles) {
    if (bus_requested) {
        int32_t n = pending_wait;
        pending_wait = 0;
        cycles_left = 0;
        return n >= 1 ? n : 1;
    }
    const int32_t total = cycles + cycles_left;
    int32_t left = total - pending_wait;
    pending_wait = 0;
    while (left > 0 && !bus_requested) left -= Z80::execute(-1);
    cycles_left = bus_requested && left > 0 ? 0 : left;
    return total - left;
}
