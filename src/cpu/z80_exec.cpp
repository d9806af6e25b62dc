// The Z80 run loop and instruction executors.
//
// One step is one instruction (EI runs together with the instruction after
// it) followed by the interrupt check.  Every ALU flag byte comes from the
// tables of z80_tables.h; a memory access goes straight to the bank of
// memory_bus's page table when it has one there, every other memory and port
// access is one virtual call on memory_bus or io_bus.  Every instruction that
// writes the flags ends with latch_flags() (see q_pc).

// Every other bus access is a virtual call on a device this file cannot see, so a
// speculative guess of the base class's default would only add a compare;
// and execute's one-step path must stay one function, not a split wrapper.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-devirtualize-speculatively", "no-partial-inlining")
#endif

#include <algorithm>
#include <chrono>
#include <thread>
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

#define Z80_OPS Z80
#define Z80_OPS_INLINE inline
#include "cpu/z80_ops.inc"
#undef Z80_OPS
#undef Z80_OPS_INLINE

// ---------------------------------------------------------------------------
// ALU of the prefixed groups

// CB rotates and shifts by bits 3-5 of the opcode: RLC RRC RL RR SLA SRA SLL SRL.
inline uint8_t Z80::rot(int kind, uint8_t v) {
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
inline void Z80::bit(int b, uint8_t v, uint8_t xy_source) {
    rF = (rF & CF) | HF | (flags_sz_bit[v & (1 << b)] & ~(YF | XF)) | (xy_source & (YF | XF));
    latch_flags();
}
inline void Z80::adc_hl(uint16_t v) {
    uint32_t hl = HL.w, c = rF & CF;
    uint32_t r = hl + v + c;
    WZ.w = static_cast<uint16_t>(hl + 1);
    rF = ((r >> 8) & (SF | YF | XF)) | ((r & 0xFFFF) ? 0 : ZF) | (((hl ^ v ^ r) >> 8) & HF) |
         (((~(hl ^ v) & (hl ^ r)) >> 13) & PF) | ((r >> 16) & CF);
    latch_flags();
    HL.w = static_cast<uint16_t>(r);
}

inline void Z80::sbc_hl(uint16_t v) {
    uint32_t hl = HL.w, c = rF & CF;
    uint32_t r = hl - v - c;
    WZ.w = static_cast<uint16_t>(hl + 1);
    rF = ((r >> 8) & (SF | YF | XF)) | ((r & 0xFFFF) ? 0 : ZF) | (((hl ^ v ^ r) >> 8) & HF) |
         ((((hl ^ v) & (hl ^ r)) >> 13) & PF) | ((r >> 16) & CF) | NF;
    latch_flags();
    HL.w = static_cast<uint16_t>(r);
}

// LDI/LDD: one byte from (HL) to (DE).
inline void Z80::block_ld(int dir) {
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
inline void Z80::block_cp(int dir) {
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
inline void Z80::block_in(int dir) {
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
inline void Z80::block_out(int dir) {
    uint8_t v = rd8(HL.w);
    rB = rB - 1;
    WZ.w = BC.w + dir;
    out8(BC.w, v);
    HL.w = HL.w + dir;
    unsigned t = v + rL;
    rF = flags_sz[rB] | ((v >> 6) & NF) | (t > 0xFF ? (HF | CF) : 0) | (flags_szp[(t & 7) ^ rB] & PF);
    latch_flags();
}

inline void Z80::index_addr(const Z80Pair& xy) {
    int8_t d = static_cast<int8_t>(imm8());
    effective_addr = static_cast<uint16_t>(xy.w + d);
    WZ.w = static_cast<uint16_t>(effective_addr);
}

// ---------------------------------------------------------------------------
// CB group

void Z80::exec_cb(uint8_t op) {
    cycles_left -= cycles_cb[op];
    int z = op & 7, y = (op >> 3) & 7;
    uint8_t* reg = nullptr;
    // clang-format off
    switch (z) {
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
inline uint8_t Z80::in_c() {
    uint8_t v = in8(BC.w);
    WZ.w = BC.w + 1;
    rF = (rF & CF) | flags_szp[v];
    latch_flags();
    return v;
}

inline void Z80::out_c(uint8_t v) {
    out8(BC.w, v);
    WZ.w = BC.w + 1;
}

inline void Z80::store16(uint16_t v) {
    uint16_t a = imm16();
    wr16(a, v);
    WZ.w = a + 1;
}

inline uint16_t Z80::load16() {
    uint16_t a = imm16();
    WZ.w = a + 1;
    return rd16(a);
}

// A repeating block instruction goes back to its first byte; WZ is then that
// address + 1, and bits 5 and 3 of F are its bits 13 and 11.
inline void Z80::repeat() {
    PC = PC - 2;
    cycles_left -= 5;
    WZ.w = PC + 1;
    rF = (rF & ~(YF | XF)) | (WZ.b.h & (YF | XF));
    latch_flags();
}

// The I/O group's repeat also changes H and P/V once more, by the carry of the
// transfer, bit 7 of the byte (in N) and the decremented B.  odd(v) is P/V
// when the low three bits of v have an odd number of ones.
inline void Z80::repeat_io() {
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

void Z80::exec_ed(uint8_t op) {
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
    case 0xB0: block_ld(1); if (BC.w != 0) repeat(); return;
    case 0xB8: block_ld(-1); if (BC.w != 0) repeat(); return;
    case 0xA1: block_cp(1); return;
    case 0xA9: block_cp(-1); return;
    case 0xB1: block_cp(1); if (BC.w != 0 && !(rF & ZF)) repeat(); return;
    case 0xB9: block_cp(-1); if (BC.w != 0 && !(rF & ZF)) repeat(); return;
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

bool Z80::exec_index(uint8_t op, Z80Pair& xy) {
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
void Z80::exec_index_cb(uint8_t op) {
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
// Run loop

[[gnu::always_inline]] inline void Z80::step() {
    ei_delay = false;
    for (bool after_ei = false;; after_ei = true) {
        bool routed = false;
        if (debugger->console_attached.load(std::memory_order_relaxed)) [[unlikely]]
            routed = debugger_enter();
        else debugger_synced = false;
        exec_main(fetch_m1());
        if (routed) debugger_leave();
        if (!ei_delay) [[likely]]
            break;
        if (after_ei) {
            intr_source->on_ei_done();
            break;
        }
    }
    if (irq_lines) [[unlikely]]
        check_interrupts();
    cycles_left -= pending_wait;
    pending_wait = 0;
}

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
    if (debugger->hold_requested.load(std::memory_order_relaxed) && debugger->hold_requested.exchange(0))
        debugger->cpu_held = 1;
    if (debugger->cpu_held) {
        if (frontend) frontend->silence_sound();
        while (debugger->console_attached && debugger->cpu_held) {
            if (frontend) frontend->cpu_held_tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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

// Accepting an interrupt or an NMI starts with an M1 cycle: R counts it.  It
// writes no flags, so Q is 0 for the first instruction of the handler.
[[gnu::noinline]] void Z80::check_interrupts() {
    if (irq_lines & 0x80000000u) {
        if (halted) {
            PC = PC + 1;
            halted = false;
        }
        R = R + 1;
        q_pc = no_q_pc;
        push(PC);
        cycles_left -= 11;
        irq_lines &= ~0x80000000u;
        WZ.w = PC = 0x0066;
        IFF1 = false;
        return;
    }
    if (!IFF1) {
        irq_lines &= irq_hold_mask;
        return;
    }
    if (halted) {
        PC = PC + 1;
        halted = false;
    }
    R = R + 1;
    q_pc = no_q_pc;
    uint32_t v = intr_source->irq_acknowledge();
    uint8_t op = v & 0xFF;
    // clang-format off
    switch (IM) {
    case 1:
        push(PC);
        cycles_left -= 13;
        PC = 0x0038;
        break;
    case 2:
        push(PC);
        PC = rd16(static_cast<uint16_t>(I << 8 | op));
        cycles_left -= 19;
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
        cycles_left -= cycles_main[op] + 2;
        break;
    }
    // clang-format on
    IFF1 = IFF2 = false;
    irq_lines = 0;
    WZ.w = PC;
}

// ---------------------------------------------------------------------------

int32_t Z80::execute(int32_t cycles) {
    // The scheduler's case: exactly one step.  A leftover budget of an
    // earlier call is discarded.
    if (cycles == -1 && !bus_requested) [[likely]] {
        cycles_left = -pending_wait;
        pending_wait = 0;
        step();
        return -cycles_left;
    }
    return execute_budget(cycles);
}

// ---------------------------------------------------------------------------
// The scheduler's run: steps as execute(-1) does them, back to back, with the
// PC, the clock count of the step and the inputs that only a call out can
// change (page table, interrupt lines, bus request, the scheduler's stop)
// held in locals of run_steps.  A byte stored through a bank pointer may alias
// any member of the object, so members on that chain would be reloaded after
// every store; the registers stay in the object, where the compiler keeps
// what it can (holding them here as well measured slower: register pressure
// in the one big loop spills them to the stack).  A device called in between
// sees the PC and the clock of the step as it would without this; the CPU's
// own functions (prefixed groups, interrupts, the debugger) get the PC and
// the clock count and give them back.

struct Z80::Run {
    Run(Z80& cpu, const int32_t* stop, int32_t* done)
        : z(cpu), SP(cpu.SP), q_pc(cpu.q_pc), prev_pc(cpu.prev_pc), R(cpu.R), ei_delay(cpu.ei_delay),
          effective_addr(cpu.effective_addr), AF(cpu.AF), BC(cpu.BC), DE(cpu.DE), HL(cpu.HL), WZ(cpu.WZ), AF2(cpu.AF2),
          BC2(cpu.BC2), DE2(cpu.DE2), HL2(cpu.HL2), IX(cpu.IX), IY(cpu.IY), I(cpu.I), r_bit7(cpu.r_bit7), IM(cpu.IM),
          IFF1(cpu.IFF1), IFF2(cpu.IFF2), halted(cpu.halted), memory_bus(cpu.memory_bus), io_bus(cpu.io_bus),
          stop_at(stop), done_at(done) {
        load();
    }

    int32_t run();  // inlined into run_steps, which holds the object

    Z80& z;
    // Held here during the run.
    uint16_t PC;
    int32_t cycles_left;  // of the current step
    // Inputs only a call out changes.
    const MemoryMap* map;
    uint32_t irq_lines;
    bool bus_requested;
    int32_t stop;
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
    MemoryBus*& memory_bus;
    PortBus*& io_bus;
    const int32_t* const stop_at;
    int32_t* const done_at;
    int32_t used = 0;  // clocks of the finished steps

    [[gnu::always_inline]] void store() {
        z.PC = PC;
        z.cycles_left = cycles_left;
        *done_at = used;
    }
    [[gnu::always_inline]] void load_inputs() {
        map = z.map;
        irq_lines = z.irq_lines;
        bus_requested = z.bus_requested;
        stop = *stop_at;
    }
    [[gnu::always_inline]] void load() {
        PC = z.PC;
        cycles_left = z.cycles_left;
        load_inputs();
    }
    // A device call: before it, what a device may look at (the PC, the
    // scheduler's clock); after it, what a device may have changed.
    [[gnu::always_inline]] void bus_out() {
        z.PC = PC;
        *done_at = used;
    }
    [[gnu::always_inline]] uint32_t bus_fetch(uint32_t addr, int32_t* wait) {
        bus_out();
        const uint32_t v = z.memory_bus->fetch_opcode(addr, wait);
        load_inputs();
        return v;
    }
    [[gnu::always_inline]] uint32_t bus_read(uint32_t addr) {
        bus_out();
        const uint32_t v = z.memory_bus->mem_read8(addr);
        load_inputs();
        return v;
    }
    [[gnu::always_inline]] void bus_write(uint32_t addr, uint32_t data) {
        bus_out();
        z.memory_bus->mem_write8(addr, data);
        load_inputs();
    }
    [[gnu::always_inline]] uint32_t port_read(uint32_t port) {
        bus_out();
        const uint32_t v = z.io_bus->port_read8(port);
        load_inputs();
        return v;
    }
    [[gnu::always_inline]] void port_write(uint32_t port, uint32_t data) {
        bus_out();
        z.io_bus->port_write8(port, data);
        load_inputs();
    }

    [[gnu::always_inline]] void latch_flags() { q_pc = PC; }
    [[gnu::always_inline]] uint8_t q_latch() const { return q_pc == prev_pc ? AF.b.l : 0; }

    [[gnu::always_inline]] void reti_done() {
        bus_out();
        z.intr_source->on_reti();
        load_inputs();
    }

    void step();
    // The prefixed groups run on the object.
    [[gnu::always_inline]] void exec_cb(uint8_t op) {
        store();
        z.exec_cb(op);
        load();
    }
    // A repeating block instruction that went back to itself continues in
    // bulk where it can (block_repeats).
    [[gnu::always_inline]] void exec_ed(uint8_t op) {
        store();
        z.exec_ed(op);
        if ((op & 0xF6) == 0xB0 && static_cast<uint16_t>(z.PC + 2) == PC && !ei_delay) [[unlikely]]
            used += z.block_repeats(op, *stop_at - used);
        load();
    }
    [[gnu::always_inline]] bool exec_index(uint8_t op, Z80Pair& xy) {
        store();
        const bool done = z.exec_index(op, xy);
        load();
        return done;
    }

#include "cpu/z80_ops_decl.inc"
};

// Every function of Run is inlined into run_steps: a call that took its
// address would put the locals back in memory.
#define Z80_OPS Z80::Run
#define Z80_OPS_INLINE [[gnu::always_inline]] inline
#include "cpu/z80_ops.inc"
#undef Z80_OPS
#undef Z80_OPS_INLINE

// As Z80::step.
[[gnu::always_inline]] inline void Z80::Run::step() {
    ei_delay = false;
    for (bool after_ei = false;; after_ei = true) {
        bool routed = false;
        if (z.debugger->console_attached.load(std::memory_order_relaxed)) [[unlikely]] {
            if (!z.debugger_synced || !z.debugger->quiet_at(PC)) {
                store();
                routed = z.debugger_enter();
                load();
            }
        } else if (z.debugger_synced) [[unlikely]]
            z.debugger_synced = false;
        exec_main(fetch_m1());
        if (routed) {
            store();
            z.debugger_leave();
            load();
        }
        if (!ei_delay) [[likely]]
            break;
        if (after_ei) {
            bus_out();
            z.intr_source->on_ei_done();
            load_inputs();
            break;
        }
    }
    if (irq_lines) [[unlikely]] {
        store();
        z.check_interrupts();
        load();
    }
    cycles_left -= z.pending_wait;
    z.pending_wait = 0;
}

[[gnu::always_inline]] inline int32_t Z80::Run::run() {
    do {
        if (bus_requested) [[unlikely]] {
            store();
            const int32_t n = z.execute_budget(-1);
            load();
            used += n;
        } else {
            cycles_left = -z.pending_wait;
            z.pending_wait = 0;
            step();
            used -= cycles_left;
        }
    } while (used < stop);
    store();
    return used;
}

int32_t Z80::run_steps(const int32_t* stop, int32_t* done) { return Run(*this, stop, done).run(); }

int32_t Z80::execute_instruction() {
    cycles_left = -pending_wait;
    pending_wait = 0;
    ei_delay = false;
    exec_main(fetch_m1());
    return -cycles_left;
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
