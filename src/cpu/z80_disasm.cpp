#include "cpu/z80_disasm.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Operand markers: '#' byte immediate, '$' word immediate or address, '~'
// relative jump target.
// clang-format off
constexpr const char* main_table[256] = {
    "NOP", "LD BC, $", "LD (BC), A", "INC BC", "INC B", "DEC B", "LD B, #", "RLCA",
    "EX AF, AF'", "ADD HL, BC", "LD A, (BC)", "DEC BC", "INC C", "DEC C", "LD C, #", "RRCA",
    "DJNZ ~", "LD DE, $", "LD (DE), A", "INC DE", "INC D", "DEC D", "LD D, #", "RLA",
    "JR ~", "ADD HL, DE", "LD A, (DE)", "DEC DE", "INC E", "DEC E", "LD E, #", "RRA",
    "JR NZ, ~", "LD HL, $", "LD ($), HL", "INC HL", "INC H", "DEC H", "LD H, #", "DAA",
    "JR Z, ~", "ADD HL, HL", "LD HL, ($)", "DEC HL", "INC L", "DEC L", "LD L, #", "CPL",
    "JR NC, ~", "LD SP, $", "LD ($), A", "INC SP", "INC (HL)", "DEC (HL)", "LD (HL), #", "SCF",
    "JR C, ~", "ADD HL, SP", "LD A, ($)", "DEC SP", "INC A", "DEC A", "LD A, #", "CCF",
    "LD B, B", "LD B, C", "LD B, D", "LD B, E", "LD B, H", "LD B, L", "LD B, (HL)", "LD B, A",
    "LD C, B", "LD C, C", "LD C, D", "LD C, E", "LD C, H", "LD C, L", "LD C, (HL)", "LD C, A",
    "LD D, B", "LD D, C", "LD D, D", "LD D, E", "LD D, H", "LD D, L", "LD D, (HL)", "LD D, A",
    "LD E, B", "LD E, C", "LD E, D", "LD E, E", "LD E, H", "LD E, L", "LD E, (HL)", "LD E, A",
    "LD H, B", "LD H, C", "LD H, D", "LD H, E", "LD H, H", "LD H, L", "LD H, (HL)", "LD H, A",
    "LD L, B", "LD L, C", "LD L, D", "LD L, E", "LD L, H", "LD L, L", "LD L, (HL)", "LD L, A",
    "LD (HL), B", "LD (HL), C", "LD (HL), D", "LD (HL), E", "LD (HL), H", "LD (HL), L", "HALT", "LD (HL), A",
    "LD A, B", "LD A, C", "LD A, D", "LD A, E", "LD A, H", "LD A, L", "LD A, (HL)", "LD A, A",
    "ADD A, B", "ADD A, C", "ADD A, D", "ADD A, E", "ADD A, H", "ADD A, L", "ADD A, (HL)", "ADD A, A",
    "ADC A, B", "ADC A, C", "ADC A, D", "ADC A, E", "ADC A, H", "ADC A, L", "ADC A, (HL)", "ADC A, A",
    "SUB B", "SUB C", "SUB D", "SUB E", "SUB H", "SUB L", "SUB (HL)", "SUB A",
    "SBC A, B", "SBC A, C", "SBC A, D", "SBC A, E", "SBC A, H", "SBC A, L", "SBC A, (HL)", "SBC A, A",
    "AND B", "AND C", "AND D", "AND E", "AND H", "AND L", "AND (HL)", "AND A",
    "XOR B", "XOR C", "XOR D", "XOR E", "XOR H", "XOR L", "XOR (HL)", "XOR A",
    "OR B", "OR C", "OR D", "OR E", "OR H", "OR L", "OR (HL)", "OR A",
    "CP B", "CP C", "CP D", "CP E", "CP H", "CP L", "CP (HL)", "CP A",
    "RET NZ", "POP BC", "JP NZ, $", "JP $", "CALL NZ, $", "PUSH BC", "ADD A, #", "RST 0",
    "RET Z", "RET", "JP Z, $", "", "CALL Z, $", "CALL $", "ADC A, #", "RST 1",
    "RET NC", "POP DE", "JP NC, $", "OUT (#), A", "CALL NC, $", "PUSH DE", "SUB #", "RST 2",
    "RET C", "EXX", "JP C, $", "IN A, (#)", "CALL C, $", "", "SBC A, #", "RST 3",
    "RET PO", "POP HL", "JP PO, $", "EX HL, (SP)", "CALL PO, $", "PUSH HL", "AND #", "RST 4",
    "RET PE", "JP (HL)", "JP PE, $", "EX DE, HL", "CALL PE, $", "", "XOR #", "RST 5",
    "RET P", "POP AF", "JP P, $", "DI", "CALL P, $", "PUSH AF", "OR #", "RST 6",
    "RET M", "LD SP, HL", "JP M, $", "EI", "CALL M, $", "", "CP #", "RST 7",
};

// Gives the template for the byte after ED. An undefined opcode gives an empty string, never null,
// so the caller can test the first character.
const char* ed_text(uint8_t op) {
    static const char* const row40[64] = {
        "IN B, (C)", "OUT (C), B", "SBC HL, BC", "LD ($), BC", "NEG", "RETN", "IM 0", "LD I, A",
        "IN C, (C)", "OUT (C), C", "ADC HL, BC", "LD BC, ($)", "NEG", "RETI", "IM 0", "LD R, A",
        "IN D, (C)", "OUT (C), D", "SBC HL, DE", "LD ($), DE", "NEG", "RETN", "IM 1", "LD A, I",
        "IN E, (C)", "OUT (C), E", "ADC HL, DE", "LD DE, ($)", "NEG", "RETI", "IM 2", "LD A, R",
        "IN H, (C)", "OUT (C), H", "SBC HL, HL", "LD ($), HL", "NEG", "RETN", "IM 0", "RRD (HL)",
        "IN L, (C)", "OUT (C), L", "ADC HL, HL", "LD HL, ($)", "NEG", "RETI", "IM 0", "RLD (HL)",
        "IN F, (C)", "OUT (C), 0", "SBC HL, SP", "LD ($), SP", "NEG", "RETN", "IM 1", "",
        "IN A, (C)", "OUT (C), A", "ADC HL, SP", "LD SP, ($)", "NEG", "RETI", "IM 2", "",
    };
    // Rows are opcode bits 4-3 and columns bits 1-0: for ED B1, (B1 - A0) >> 3 is 2 and B1 & 3 is
    // 1, which selects CPIR.
    static const char* const block[4][4] = {
        {"LDI", "CPI", "INI", "OUTI"},
        {"LDD", "CPD", "IND", "OUTD"},
        {"LDIR", "CPIR", "INIR", "OTIR"},
        {"LDDR", "CPDR", "INDR", "OTDR"},
    };
    if (op >= 0x40 && op < 0x80) return row40[op - 0x40];
    if (op >= 0xA0 && op <= 0xBB && (op & 0x04) == 0) return block[(op - 0xA0) >> 3][op & 3];
    return "";
}

// The 86 opcodes that have an index form after DD or FD.
bool has_index_form(uint8_t op) {
    // Must accept the same opcodes as Z80::exec_index, or the listing and the execution disagree
    // about which prefixed opcodes use IX or IY. EB is absent, for example, so EX DE, HL has no
    // index form.
    switch (op) {
    case 0x09: case 0x19: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x34: case 0x35:
    case 0x36: case 0x39: case 0x44: case 0x45: case 0x46: case 0x4C: case 0x4D: case 0x4E:
    case 0x54: case 0x55: case 0x56: case 0x5C: case 0x5D: case 0x5E: case 0x70: case 0x71:
    case 0x72: case 0x73: case 0x74: case 0x75: case 0x77: case 0x7C: case 0x7D: case 0x7E:
    case 0xCB: case 0xE1: case 0xE3: case 0xE5: case 0xE9: case 0xF9:
        return true;
    default:
        // The whole LD H,r / LD L,r block qualifies, even with B or A as the source, because its
        // destination is an index half.
        if (op >= 0x60 && op <= 0x6F) return true;
        // ALU on a half or on (IX+d)
        return op >= 0x80 && op <= 0xBF && (op & 7) >= 4 && (op & 7) <= 6;
    }
}

struct Formatter {
    const uint8_t* window;
    uint32_t address;
    // Next byte to read. It starts past the opcode and ends as the instruction length, so every
    // operand byte must be consumed even if its value were not printed.
    int pos = 1;
    std::string out;
    Z80OperandNamer namer = nullptr;
    void* context = nullptr;

    // The mask keeps the read inside the four-byte window. The longest forms, such as DD CB d op,
    // read indexes 1 to 3 and leave pos at 4.
    int8_t sbyte() { return static_cast<int8_t>(window[pos++ & 3]); }
    uint8_t byte() { return window[pos++ & 3]; }

    // Lower-case hexadecimal, space-padded to width: "%2x", "%4x".
    void hex(int width, unsigned v) {
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "%*x", width, v);
        out += tmp;
    }
    // A word operand, by name when it has one.
    void word(unsigned v) {
        if (const char* name = namer ? namer(v, context) : nullptr) out += name;
        else hex(4, v);
    }
    // "(IX+(-3))"
    void indexed(const char* index, int d) {
        char tmp[16];
        // The longest result, "(IX+(-128))", is 11 characters and fits tmp with its terminator.
        std::snprintf(tmp, sizeof tmp, "(%s+(%d))", index, d);
        out += tmp;
    }

    // Expands a main-table template.  With an index register ("IX" or "IY"),
    // (HL) becomes (IX+(d)); without an (HL) operand HL becomes the index
    // register and H, L its halves.
    void expand(const char* t, const char* index) {
        // An instruction with an (IX+d) operand still uses the real H and L, so the two kinds of
        // replacement exclude each other: DD 66 05 is "LD H, (IX+(5))", but DD 65 is "LD HX, LX".
        bool memory_form = index && std::strstr(t, "(HL)") != nullptr;
        for (const char* p = t; *p;) {
            auto is_alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
            // Tells a register name from a letter inside a mnemonic: the H of PUSH follows a
            // letter and is copied unchanged.
            bool alone_before = p == t || !is_alpha(p[-1]);
            if (*p == '#') {
                hex(2, byte());
                ++p;
            } else if (*p == '$') {
                // The low byte is read in a statement of its own because the operands of | have no
                // fixed evaluation order. Bytes 34 12 give 1234.
                uint8_t lo = byte();
                word(lo | unsigned{byte()} << 8);
                ++p;
            } else if (*p == '~') {
                int8_t e = sbyte();
                // The displacement counts from the following instruction, two bytes on. At 8000 a
                // displacement byte of FE (-2) gives 8000 again; the mask wraps targets at 16
                // bits.
                word((address + 2 + e) & 0xFFFF);
                ++p;
            } else if (index && memory_form && std::strncmp(p, "(HL)", 4) == 0) {
                // Reads the displacement where (HL) stands, so in "LD (HL), #" it is taken before
                // the immediate: DD 36 05 7F gives "LD (IX+(5)), 7f".
                indexed(index, sbyte());
                p += 4;
            } else if (index && !memory_form && alone_before && std::strncmp(p, "HL", 2) == 0 &&
                       !is_alpha(p[2])) {
                out += index;
                p += 2;
            } else if (index && !memory_form && alone_before && (*p == 'H' || *p == 'L') && !is_alpha(p[1]) &&
                       p[1] != '\'') {
                out += *p;
                // The second letter of the index name makes the half: H becomes HX or HY.
                out += index[1];
                ++p;
            } else {
                out += *p++;
            }
        }
    }
};
// clang-format on

constexpr const char* rot_names[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
// Entry 0 is null and must not reach std::string; both users handle x == 0 with rot_names first.
constexpr const char* bit_ops[4] = {nullptr, "BIT", "RES", "SET"};  // CB 40-FF by bits 7-6
// Indexed by the three-bit register field, where 6 means the memory operand.
constexpr const char* reg_names[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

}  // namespace

int z80_disassemble(uint32_t address, const uint8_t window[4], char* buffer, size_t size) {
    return z80_disassemble(address, window, buffer, size, nullptr, nullptr);
}

// The address is used only for relative jump targets. All four window bytes should be readable,
// whatever the instruction's length.
int z80_disassemble(uint32_t address, const uint8_t window[4], char* buffer, size_t size, Z80OperandNamer namer,
                    void* context) {
    Formatter f{window, address, 1, {}, namer, context};
    uint8_t op = window[0];
    if (op == 0xCB) {
        uint8_t cb = f.byte();
        // CB 7E splits into x = 1, y = 7, z = 6 and prints "BIT 7, (HL)".
        int x = cb >> 6, y = (cb >> 3) & 7, z = cb & 7;
        if (x == 0) {
            f.out = std::string(rot_names[y]) + " " + reg_names[z];
        } else {
            f.out = std::string(bit_ops[x]) + " " + char('0' + y) + ", " + reg_names[z];
        }
    } else if (op == 0xED) {
        uint8_t ed = f.byte();
        const char* t = ed_text(ed);
        // An undefined opcode leaves the text empty, but its byte is already consumed, so the
        // length is still 2.
        if (*t) f.expand(t, nullptr);
    } else if (op == 0xDD || op == 0xFD) {
        const char* index = op == 0xDD ? "IX" : "IY";
        uint8_t ix = f.byte();
        if (ix == 0xCB) {
            // In this group the displacement comes before the operation byte, so DD CB 05 46 is
            // "BIT 0, (IX+(5))".
            int8_t d = f.sbyte();
            uint8_t cb = f.byte();
            int x = cb >> 6, y = (cb >> 3) & 7, z = cb & 7;
            f.out = x == 0 ? std::string(rot_names[y]) + " " : std::string(bit_ops[x]) + " " + char('0' + y) + ", ";
            // Rotates, shifts, RES and SET also copy their result to the register z selects, shown
            // as an assignment: DD CB 05 C1 gives "SET 0, C=(IX+(5))".
            if (z != 6) f.out += std::string(reg_names[z]) + "=";
            f.indexed(index, d);
        } else if (ix == 0xE3) {
            f.out = std::string("EX (SP), ") + index;
        } else if (ix == 0xE9) {
            // Handled apart from the templates because expand would take the (HL) of "JP (HL)" for
            // a memory operand and consume a displacement this instruction does not have.
            f.out = std::string("JP (") + index + ")";
        } else if (has_index_form(ix)) {
            f.expand(main_table[ix], index);
        }
    } else {
        f.expand(main_table[op], nullptr);
    }
    // The size test also keeps size - 1 from wrapping round at 0.
    if (buffer && size > 0) {
        // Text that does not fit is cut, leaving room for the terminator; a size of 1 yields an
        // empty string.
        size_t n = f.out.size() < size - 1 ? f.out.size() : size - 1;
        std::memcpy(buffer, f.out.data(), n);
        buffer[n] = 0;
    }
    // Does not depend on the buffer, so a null buffer can be passed to get the length alone.
    return f.pos;
}
