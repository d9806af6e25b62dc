/*
 * Wires the processor to its buses, resets it, takes its interrupt and bus-request inputs, and
 * serves the debugger and save states. Two sets of bus pointers matter: memory_bus and io_bus may
 * be turned to the debugger while a console is attached, whereas real_memory and real_io keep the
 * devices themselves. init_device takes those copies, so it has to run before the debugger reads
 * or writes memory or ports. A state holds the Z80Saved base alone; links and maps stay out of it.
 */
#include "cpu/z80.h"

#include <strings.h>

#include <cstdio>

#include "cpu/z80_disasm.h"
#include "cpu/z80_tables.h"
#include "debugger/debugger.h"
#include "ground/state.h"

const MemoryMap Z80::no_map{};
Z80::OpenBus Z80::open_bus;

Z80::Z80(HostLink* frontend, DeviceList* machine) : DEVICE(frontend, machine) {
    // reset_device leaves this flag alone, so a bus request outlasts a reset.
    bus_requested = false;
    busack_outputs.count = 0;
}

void Z80::init_device() {
    z80_tables::build_flag_tables();
    real_memory = memory_bus;
    real_io = io_bus;
    const MemoryMap* m = memory_bus ? memory_bus->memory_map() : nullptr;
    real_map = map = m ? m : &no_map;
    debugger->forward_memory = memory_bus;
    debugger->forward_io = io_bus;
}

void Z80::reset_device() {
    PC = SP = 0;
    AF.w = BC.w = DE.w = HL.w = 0;
    // Has to follow the clearing of AF.w, which shares these bytes; AF ends as 0x0040.
    AF.b.l = ZF;
    IX.w = IY.w = 0xFFFF;
    I = R = r_bit7 = 0;
    // No 16-bit address equals 0x10000, so the first instruction after a reset sees Q as 0.
    q_pc = no_q_pc;
    WZ.w = 0;
    AF2.w = BC2.w = DE2.w = HL2.w = 0;
    effective_addr = 0;
    halted = false;
    IM = 0;
    IFF1 = IFF2 = false;
    ei_delay = false;
    irq_lines = irq_hold_mask = 0;
    cycles_left = pending_wait = 0;
}

void Z80::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    switch (id) {
    case Z80_IN_IRQ:
        // Bit 31 is the NMI request; maskable lines are bits 0-30.
        mask &= 0x7FFFFFFFu;
        irq_lines = (irq_lines & ~mask) | (data & mask);
        // A line driven through this input is marked as held, so its request survives while IFF1
        // is 0; set_irq_line with hold false takes the mark away.
        irq_hold_mask |= mask;
        break;
    case Z80_IN_NMI:
        if (data & mask) irq_lines |= 0x80000000u;
        else irq_lines &= ~0x80000000u;
        break;
    case Z80_IN_BUSREQ:
        bus_requested = (data & mask) != 0;
        emit_outputs(busack_outputs, bus_requested ? 0xFFFFFFFFu : 0);
        break;
    default: break;
    }
}

void Z80::set_irq_line(bool request, bool hold, int line) {
    if (line < 0 || line > 31) return;
    uint32_t bit = 1u << line;
    irq_lines = request ? (irq_lines | bit) : (irq_lines & ~bit);
    irq_hold_mask = hold ? (irq_hold_mask | bit) : (irq_hold_mask & ~bit);
}

DEVICE* Z80::get_debugger() { return debugger; }

void Z80::dbg_mem_write8(uint32_t addr, uint32_t data) { real_memory->mem_write8(addr & 0xFFFF, data & 0xFF); }

uint32_t Z80::dbg_mem_read8(uint32_t addr) { return real_memory->mem_read8(addr & 0xFFFF) & 0xFF; }

void Z80::dbg_port_write8(uint32_t port, uint32_t data) { real_io->port_write8(port, data & 0xFF); }

uint32_t Z80::dbg_port_read8(uint32_t port) { return real_io->port_read8(port) & 0xFF; }

bool Z80::dbg_set_reg(const char* name, uint32_t value) {
    struct Reg16 {
        const char* name;
        uint16_t Z80::*plain;
        Z80Pair Z80::*pair;
    };
    static const Reg16 regs16[] = {
        {"PC", &Z80::PC, nullptr},   {"SP", &Z80::SP, nullptr},   {"AF", nullptr, &Z80::AF},
        {"BC", nullptr, &Z80::BC},   {"DE", nullptr, &Z80::DE},   {"HL", nullptr, &Z80::HL},
        {"IX", nullptr, &Z80::IX},   {"IY", nullptr, &Z80::IY},   {"AF'", nullptr, &Z80::AF2},
        {"BC'", nullptr, &Z80::BC2}, {"DE'", nullptr, &Z80::DE2}, {"HL'", nullptr, &Z80::HL2},
    };
    for (const Reg16& r : regs16) {
        if (strcasecmp(name, r.name) != 0) continue;
        // Each row fills exactly one of plain and pair, so a null plain means that pair is valid.
        if (r.plain) this->*r.plain = static_cast<uint16_t>(value);
        else (this->*r.pair).w = static_cast<uint16_t>(value);
        return true;
    }

    struct Reg8 {
        const char* name;
        Z80Pair Z80::*pair;
        bool high;
    };
    static const Reg8 regs8[] = {
        {"A", &Z80::AF, true},   {"F", &Z80::AF, false},   {"B", &Z80::BC, true},   {"C", &Z80::BC, false},
        {"D", &Z80::DE, true},   {"E", &Z80::DE, false},   {"H", &Z80::HL, true},   {"L", &Z80::HL, false},
        {"A'", &Z80::AF2, true}, {"F'", &Z80::AF2, false}, {"B'", &Z80::BC2, true}, {"C'", &Z80::BC2, false},
        {"D'", &Z80::DE2, true}, {"E'", &Z80::DE2, false}, {"H'", &Z80::HL2, true}, {"L'", &Z80::HL2, false},
        {"HX", &Z80::IX, true},  {"XH", &Z80::IX, true},   {"IXH", &Z80::IX, true}, {"LX", &Z80::IX, false},
        {"XL", &Z80::IX, false}, {"IXL", &Z80::IX, false}, {"HY", &Z80::IY, true},  {"YH", &Z80::IY, true},
        {"IYH", &Z80::IY, true}, {"LY", &Z80::IY, false},  {"YL", &Z80::IY, false}, {"IYL", &Z80::IY, false},
    };
    for (const Reg8& r : regs8) {
        if (strcasecmp(name, r.name) != 0) continue;
        Z80Pair& p = this->*r.pair;
        (r.high ? p.b.h : p.b.l) = static_cast<uint8_t>(value);
        return true;
    }
    if (strcasecmp(name, "I") == 0) {
        I = static_cast<uint8_t>(value);
        return true;
    }
    if (strcasecmp(name, "R") == 0) {
        R = static_cast<uint8_t>(value);
        return true;
    }
    return false;
}

void Z80::dbg_reg_dump(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    auto flags = [](uint8_t f, char* out) {
        static const char names[] = "CNPXHYZS";  // bit 0 first
        // F = 0x41 has bits 0 and 6 set and prints as C-----Z-.
        for (int i = 0; i < 8; ++i) out[i] = (f >> i & 1) ? names[i] : '-';
        out[8] = 0;
    };
    // Low byte first; with SP at 0xFFFF the high byte comes from address 0.
    auto word_at = [this](uint16_t a) { return dbg_mem_read8(a) | dbg_mem_read8((a + 1) & 0xFFFF) << 8; };
    char f1[9], f2[9];
    flags(AF.b.l, f1);
    flags(AF2.b.l, f2);
    std::snprintf(buffer, size,
                  "F = [%s]  A = %02X  BC = %04X  DE = %04X  HL = %04X  IX = %04X  IY = %04X\n"
                  "F'= [%s]  A'= %02X  BC'= %04X  DE'= %04X  HL'= %04X  SP = %04X  PC = %04X\n"
                  "        I = %02X  R = %02X (BC)= %04X (DE)= %04X (HL)= %04X (SP)= %04X  %cI:IFF2=%d",
                  f1, AF.b.h, BC.w, DE.w, HL.w, IX.w, IY.w, f2, AF2.b.h, BC2.w, DE2.w, HL2.w, SP, PC, I, R,
                  word_at(BC.w), word_at(DE.w), word_at(HL.w), word_at(SP), IFF1 ? 'E' : 'D', IFF2 ? 1 : 0);
}

int Z80::dbg_disassemble(uint32_t pc, char* buffer, size_t size) {
    uint8_t window[4];
    // Four bytes are read whatever the instruction's length, and the address wraps: from 0xFFFE
    // the window ends with the bytes at 0 and 1.
    for (uint32_t k = 0; k < 4; ++k) window[k] = static_cast<uint8_t>(dbg_mem_read8(pc + k));
    return z80_disassemble(pc, window, buffer, size);
}

// Z80 -------------------------------------------------------------------------

const char* Z80Saved::validate() const {
    if (IM > 2) return "interrupt mode out of range";
    // 0x10000 itself is allowed, being the mark for no address.
    if (q_pc > no_q_pc) return "flags latch out of range";
    if (r_bit7 & 0x7F) return "R bit 7 out of range";
    // Between two steps the budget holds at most one step's overrun, and the
    // waits not yet charged are a few bus cycles' worth.
    if (cycles_left < -max_carried_clocks || cycles_left > max_carried_clocks) return "cycles left out of range";
    if (pending_wait < 0 || pending_wait > max_carried_clocks) return "pending waits out of range";
    return nullptr;
}

bool Z80::save_state(StateWriter& w) {
    w.begin("Z80 ");
    save_fields(w, static_cast<Z80Saved&>(*this));
    return true;
}

// The fields are read only when the section's tag is accepted; the links set by the machine are
// not touched.
bool Z80::load_state(StateReader& r) { return r.begin("Z80 ") && load_fields(r, static_cast<Z80Saved&>(*this)); }
