/*
 * Turns register names into ids, classifies opcodes for stepping, and watches instruction
 * boundaries while the console lets the CPU run. z80_register_id yields an index into
 * register_names, and z80_register_value, which also serves ConsoleRun::read_register, reads that
 * entry from the CPU. A run_ method has to be called while the CPU is held, because it notes SP;
 * before_instruction then judges each boundary against that value. The trace hangs on the same
 * call: its lines gather in a buffered file, and a failed write is remembered until check_trace
 * reports it.
 */
#include "app/console_z80.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/z80.h"
#include "cpu/z80_disasm.h"
#include "ground/data_file.h"

namespace {

enum RegisterKind : uint32_t { word_reg, high_byte, low_byte, plain16, plain8, flag_bit };

// Aliases such as HX, XH and IXH are entries of their own: their ids differ, but they read the
// same byte.
struct RegisterName {
    const char* name;
    RegisterKind kind;
    uint32_t which;  // index into pairs(), plain registers, or the flag bit
};

// Pairs: 0 AF, 1 BC, 2 DE, 3 HL, 4 IX, 5 IY, 6 AF', 7 BC', 8 DE', 9 HL'.
// Plain 16-bit: 0 PC, 1 SP; plain 8-bit: 0 I, 1 R.
constexpr RegisterName register_names[] = {
    {"PC", plain16, 0},    {"SP", plain16, 1},    {"AF", word_reg, 0},  {"BC", word_reg, 1},  {"DE", word_reg, 2},
    {"HL", word_reg, 3},   {"IX", word_reg, 4},   {"IY", word_reg, 5},  {"AF'", word_reg, 6}, {"BC'", word_reg, 7},
    {"DE'", word_reg, 8},  {"HL'", word_reg, 9},  {"A", high_byte, 0},  {"F", low_byte, 0},   {"B", high_byte, 1},
    {"C", low_byte, 1},    {"D", high_byte, 2},   {"E", low_byte, 2},   {"H", high_byte, 3},  {"L", low_byte, 3},
    {"A'", high_byte, 6},  {"F'", low_byte, 6},   {"B'", high_byte, 7}, {"C'", low_byte, 7},  {"D'", high_byte, 8},
    {"E'", low_byte, 8},   {"H'", high_byte, 9},  {"L'", low_byte, 9},  {"HX", high_byte, 4}, {"XH", high_byte, 4},
    {"IXH", high_byte, 4}, {"LX", low_byte, 4},   {"XL", low_byte, 4},  {"IXL", low_byte, 4}, {"HY", high_byte, 5},
    {"YH", high_byte, 5},  {"IYH", high_byte, 5}, {"LY", low_byte, 5},  {"YL", low_byte, 5},  {"IYL", low_byte, 5},
    {"I", plain8, 0},      {"R", plain8, 1},      {"SF", flag_bit, 7},  {"ZF", flag_bit, 6},  {"HF", flag_bit, 4},
    {"PF", flag_bit, 2},   {"NF", flag_bit, 1},   {"CF", flag_bit, 0},
};

// An index above 9 falls back to AF instead of reading past the array.
const Z80Pair& pair(const Z80& cpu, uint32_t which) {
    const Z80Pair* pairs[] = {&cpu.AF, &cpu.BC,  &cpu.DE,  &cpu.HL,  &cpu.IX,
                              &cpu.IY, &cpu.AF2, &cpu.BC2, &cpu.DE2, &cpu.HL2};
    return *pairs[which < 10 ? which : 0];
}

// Keeps the looked-up name alive for one disassembly, because name_operand hands out a pointer
// into it.
struct Namer {
    const SymbolTable* symbols;
    std::string name;
};

// Callback for z80_disassemble. The pointer holds until the next operand overwrites the name; null
// means no symbol has this value.
const char* name_operand(uint32_t value, void* context) {
    auto* n = static_cast<Namer*>(context);
    n->name = n->symbols->name_at(value);
    return n->name.empty() ? nullptr : n->name.c_str();
}

}  // namespace

// On a miss *id is left untouched.
bool z80_register_id(std::string_view name, uint32_t* id) {
    for (uint32_t i = 0; i < sizeof register_names / sizeof register_names[0]; ++i) {
        const char* n = register_names[i].name;
        // Only name.size() characters are compared, so without the length test A would match the
        // earlier entry AF.
        if (std::strlen(n) == name.size() && strncasecmp(n, name.data(), name.size()) == 0) {
            *id = i;
            return true;
        }
    }
    return false;
}

uint32_t z80_register_value(const Z80& cpu, uint32_t id) {
    if (id >= sizeof register_names / sizeof register_names[0]) return 0;
    const RegisterName& r = register_names[id];
    switch (r.kind) {
    case word_reg: return pair(cpu, r.which).w;
    case high_byte: return pair(cpu, r.which).b.h;
    case low_byte: return pair(cpu, r.which).b.l;
    case plain16: return r.which == 0 ? cpu.PC : cpu.SP;
    case plain8: return r.which == 0 ? cpu.I : cpu.R;
    // The shift binds tighter than &: with F = 40h, ZF gives 40h >> 6 & 1 = 1.
    case flag_bit: return cpu.AF.b.l >> r.which & 1;
    }
    return 0;
}

int z80_step_over_length(const uint8_t w[4]) {
    uint8_t op = w[0];
    if (op == 0xCD || (op & 0xC7) == 0xC4) return 3;    // CALL, CALL cc
    if ((op & 0xC7) == 0xC7) return 1;                  // RST
    // Bit 7 of the displacement marks a backward jump, a loop that P can run to its end; a forward
    // DJNZ falls through to 0.
    if (op == 0x10 && (w[1] & 0x80)) return 2;          // DJNZ back
    // The mask ignores bits 0, 1 and 3, so B0-B3 and B8-BB match; ED A0 (LDI) does not repeat and
    // gives 0.
    if (op == 0xED && (w[1] & 0xF4) == 0xB0) return 2;  // LDIR CPIR INIR OTIR, LDDR ...
    return 0;
}

// A conditional return matches whether or not it was taken; before_instruction tells the two apart
// by SP.
bool z80_is_return(const uint8_t w[4]) {
    return w[0] == 0xC9 || (w[0] & 0xC7) == 0xC0 || (w[0] == 0xED && (w[1] & 0xC7) == 0x45);
}

int z80_disassemble_named(uint32_t address, const uint8_t window[4], char* buffer, size_t size,
                          const SymbolTable& symbols) {
    Namer namer{&symbols, {}};
    return z80_disassemble(address, window, buffer, size, &name_operand, &namer);
}

uint32_t ConsoleRun::read_register(uint32_t id) { return z80_register_value(cpu_, id); }

uint32_t ConsoleRun::read_memory(uint32_t address) { return cpu_.dbg_mem_read8(address); }

// Both SP values start equal, so the first boundary already has a valid previous SP to compare
// with.
void ConsoleRun::run_plain() {
    rule_ = Rule::none;
    start_sp_ = last_sp_ = cpu_.SP;
}

void ConsoleRun::run_to(uint32_t target) {
    run_plain();
    rule_ = Rule::to_address;
    target_ = target;
}

void ConsoleRun::run_to_return() {
    run_plain();
    rule_ = Rule::to_return;
}

bool ConsoleRun::before_instruction(uint32_t pc) {
    // Traced before the rules are looked at, so the instruction that ends a run is in the file
    // too.
    if (trace_) trace_line();
    bool stop = false;
    uint16_t sp = cpu_.SP;
    if (rule_ == Rule::to_address) {
        // The SP test skips inner passes of a recursive routine: with SP F000 at the start,
        // reaching the target at EFFE does not stop.
        stop = pc == target_ && sp >= start_sp_;
    } else if (rule_ == Rule::to_return) {
        // Say SP was F000 at the start. A nested call's RET goes from EFFE back to F000, which is
        // not above the start, so the run goes on; the routine's own RET reaches F002 and stops
        // it.
        uint8_t w[4];
        for (uint32_t k = 0; k < 2; ++k) w[k] = static_cast<uint8_t>(cpu_.dbg_mem_read8(cpu_.prev_pc + k));
        w[2] = w[3] = 0;
        // Taken: the return popped two bytes.
        stop = z80_is_return(w) && sp == static_cast<uint16_t>(last_sp_ + 2) && sp > start_sp_;
    }
    last_sp_ = sp;
    // A rule serves one stop; the next run has to set its own.
    if (stop) rule_ = Rule::none;
    return stop;
}

bool ConsoleRun::open_trace(const std::string& path) {
    // The old trace ends here even if the new file then cannot be created.
    close_trace();
    const int fd = create_regular_file(path);
    if (fd < 0) return false;
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        return false;
    }
    // A 64 KB buffer spares a write per instruction, but a full disk may then show only at a later
    // flush.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    trace_path_ = path;
    trace_errno_ = 0;
    trace_ = f;
    return true;
}

// Address, symbol, bytes, instruction, then the registers it left.
void ConsoleRun::trace_line() {
    // After one failed write no more lines are attempted; trace_ stays open for check_trace to
    // close.
    if (trace_errno_) return;
    uint32_t a = cpu_.prev_pc;
    uint8_t w[4];
    for (uint32_t k = 0; k < 4; ++k) w[k] = static_cast<uint8_t>(cpu_.dbg_mem_read8(a + k));
    char text[128];
    int length = z80_disassemble_named(a, w, text, sizeof text, dbg_.symbols);
    if (length < 1 || length > 4) length = 1;
    char bytes[16] = {};
    for (int k = 0; k < length; ++k)
        std::snprintf(bytes + 3 * k, sizeof bytes - 3 * static_cast<size_t>(k), "%02X ", w[k]);
    // Cuts the trailing space: three bytes print nine characters, and index 8 becomes the
    // terminator.
    bytes[3 * length - 1] = 0;
    std::string name = dbg_.symbols.name_at(a);
    char line[320];
    int n = std::snprintf(
        line, sizeof line, "%04X  %-12s  %-11s  %-20s  AF=%04X BC=%04X DE=%04X HL=%04X IX=%04X IY=%04X SP=%04X\n", a,
        name.c_str(), bytes, text, cpu_.AF.w, cpu_.BC.w, cpu_.DE.w, cpu_.HL.w, cpu_.IX.w, cpu_.IY.w, cpu_.SP);
    if (n <= 0) return;
    // snprintf returns the length it wanted, so a cut line is written as the 319 characters that
    // fit.
    size_t size = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (std::fwrite(line, 1, size, trace_) != size) trace_errno_ = errno ? errno : EIO;
}

bool ConsoleRun::check_trace(std::string* error) {
    if (!trace_) return true;
    // The flush brings out errors still hidden in the buffer.
    if (!trace_errno_ && std::fflush(trace_) != 0) trace_errno_ = errno ? errno : EIO;
    if (!trace_errno_) return true;
    if (error) *error = std::strerror(trace_errno_);
    // With trace_ null, the next call returns true, so a failure is reported a single time.
    std::fclose(trace_);
    trace_ = nullptr;
    return false;
}

void ConsoleRun::close_trace() {
    if (trace_) std::fclose(trace_);
    trace_ = nullptr;
}
