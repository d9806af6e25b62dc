// The independent per-instruction suite: every documented and undocumented
// opcode run from a given state on a bare Z80 (no wait states) and compared
// with the state after it: registers, flags, WZ, R, I, the interrupt state,
// HALT, the T-states used and all of memory.  The data lives outside the
// source tree, in ../shared/z80/fuse next to it or in the folder named by
// KAVTRO_Z80_SUITE_DIR; without it the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cpm_machine.h"

namespace {

constexpr size_t suite_size = 1356;

struct SuiteState {
    unsigned reg[13] = {};  // AF BC DE HL AF' BC' DE' HL' IX IY SP PC WZ
    unsigned i = 0, r = 0, iff1 = 0, iff2 = 0, im = 0, halted = 0;
    int tstates = 0;
    std::vector<std::pair<unsigned, unsigned>> memory;  // address, byte
};

struct SuiteCase {
    std::string name;
    SuiteState before, after;
};

bool read_registers(std::istream& in, SuiteState& s) {
    for (unsigned& r : s.reg) in >> std::hex >> r;
    in >> std::hex >> s.i >> s.r >> std::dec >> s.iff1 >> s.iff2 >> s.im >> s.halted >> s.tstates;
    return static_cast<bool>(in);
}

// Memory lines "<address> <byte> ... -1"; a line "-1" (tests.in) or a blank
// line (tests.expected) ends the block.
void read_memory(std::istream& in, SuiteState& s) {
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first == "-1") break;
        unsigned addr = static_cast<unsigned>(std::stoul(first, nullptr, 16));
        for (std::string b; words >> b && b != "-1"; addr = (addr + 1) & 0xFFFF)
            s.memory.emplace_back(addr, static_cast<unsigned>(std::stoul(b, nullptr, 16)));
    }
}

// The suite's data predates the measurements of a block instruction that
// repeats: it keeps the single pass's F and WZ there.  These five cases stop
// during a repeat; their expected AF and WZ follow the chip (WZ and bits 5
// and 3 of F from the instruction's address + 1, and for the I/O group the
// further change of H and P/V), worked out by hand from each case's input.
struct RepeatCorrection {
    const char* name;
    unsigned af, wz;
};
constexpr RepeatCorrection repeat_corrections[] = {
    {"edb2_1", 0x8A00, 0x0001},  // INIR: X cleared; C clear, P/V ^= odd(B=9 & 7)
    {"edb3_1", 0x3403, 0x0001},  // OTIR: C and N, B=2: H = 0, P/V ^= odd(1)
    {"edb9_2", 0xFFAF, 0x7A46},  // CPDR at 7A45: Y and X from 7A
    {"edba_1", 0x2500, 0x0001},  // INDR: C clear, odd(5) = 0: F unchanged
    {"edbb_1", 0x0903, 0x0001},  // OTDR: C and N, B=3: H = 0, P/V ^= odd(2)
};

// Reads both files; an empty result when either is missing.
std::vector<SuiteCase> read_suite(const std::string& dir, std::string& error) {
    std::ifstream in(dir + "/tests.in"), expected(dir + "/tests.expected");
    std::vector<SuiteCase> cases;
    if (!in || !expected) return cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        SuiteCase c;
        c.name = line;
        if (!read_registers(in, c.before)) {
            error = "tests.in: bad registers in " + c.name;
            return {};
        }
        std::getline(in, line);  // rest of the second register line
        read_memory(in, c.before);
        cases.push_back(std::move(c));
    }
    size_t k = 0;
    while (std::getline(expected, line)) {
        if (line.empty()) continue;
        if (k >= cases.size() || line != cases[k].name) {
            error = "tests.expected: " + line + " does not match tests.in";
            return {};
        }
        // Bus event lines are indented; the register lines follow them.
        while (expected.peek() == ' ' || expected.peek() == '\t') std::getline(expected, line);
        if (!read_registers(expected, cases[k].after)) {
            error = "tests.expected: bad registers in " + cases[k].name;
            return {};
        }
        std::getline(expected, line);
        read_memory(expected, cases[k].after);
        ++k;
    }
    if (k != cases.size()) {
        error = "tests.expected has fewer tests than tests.in";
        return {};
    }
    for (const RepeatCorrection& r : repeat_corrections) {
        auto c = std::find_if(cases.begin(), cases.end(), [&](const SuiteCase& x) { return x.name == r.name; });
        if (c == cases.end()) {
            error = std::string("no case ") + r.name + " in the suite";
            return {};
        }
        c->after.reg[0] = r.af;
        c->after.reg[12] = r.wz;
    }
    return cases;
}

// An IN reads the high byte of its port address.
struct HighBytePorts : DEVICE, PortBus {
    using DEVICE::DEVICE;
    uint32_t port_read8(uint32_t port) override { return (port >> 8) & 0xFF; }
};

struct BareZ80 {
    HostLink host;
    DeviceList list;
    FlatMemory* mem = new FlatMemory(&host, &list);
    HighBytePorts* ports = new HighBytePorts(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    Z80* cpu = new Z80(&host, &list);

    BareZ80() {
        cpu->memory_bus = mem;
        cpu->io_bus = ports;
        cpu->debugger = dbg;
        list.init_devices();
    }
};

// Memory the test does not name holds DE AD BE EF repeated.
void fill_memory(uint8_t* ram, const SuiteState& s) {
    static const uint8_t pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (unsigned a = 0; a < 0x10000; ++a) ram[a] = pattern[a & 3];
    for (auto [addr, byte] : s.memory) ram[addr] = static_cast<uint8_t>(byte);
}

// Runs one case; returns the differences, empty when it passes.
std::string run_case(BareZ80& m, const SuiteCase& c) {
    Z80& z = *m.cpu;
    const SuiteState& b = c.before;
    z.reset_device();
    fill_memory(m.mem->ram, b);
    Z80Pair* pairs[] = {&z.AF, &z.BC, &z.DE, &z.HL, &z.AF2, &z.BC2, &z.DE2, &z.HL2, &z.IX, &z.IY};
    for (int k = 0; k < 10; ++k) pairs[k]->w = static_cast<uint16_t>(b.reg[k]);
    z.SP = static_cast<uint16_t>(b.reg[10]);
    z.PC = static_cast<uint16_t>(b.reg[11]);
    z.WZ.w = static_cast<uint16_t>(b.reg[12]);
    z.I = static_cast<uint8_t>(b.i);
    z.R = static_cast<uint8_t>(b.r);
    z.r_bit7 = static_cast<uint8_t>(b.r & 0x80);
    z.IFF1 = b.iff1 != 0;
    z.IFF2 = b.iff2 != 0;
    z.IM = static_cast<uint8_t>(b.im);
    z.halted = b.halted != 0;

    int tstates = 0;
    for (int n = 0; tstates < b.tstates && n < 1000; ++n) tstates += z.execute_instruction();

    const SuiteState& e = c.after;
    std::string diff;
    char text[96];
    auto check = [&](const char* what, unsigned got, unsigned want) {
        if (got == want) return;
        std::snprintf(text, sizeof text, " %s=%04X (expected %04X)", what, got, want);
        diff += text;
    };
    static const char* names[] = {"AF", "BC", "DE", "HL", "AF'", "BC'", "DE'", "HL'", "IX", "IY"};
    for (int k = 0; k < 10; ++k) check(names[k], pairs[k]->w, e.reg[k]);
    check("SP", z.SP, e.reg[10]);
    check("PC", z.PC, e.reg[11]);
    check("WZ", z.WZ.w, e.reg[12]);
    check("I", z.I, e.i);
    check("R", (z.R & 0x7Fu) | z.r_bit7, e.r);
    check("IFF1", z.IFF1, e.iff1);
    check("IFF2", z.IFF2, e.iff2);
    check("IM", z.IM, e.im);
    check("halted", z.halted, e.halted);
    check("T-states", static_cast<unsigned>(tstates), static_cast<unsigned>(e.tstates));

    // Expected memory: the initial contents with the listed changes.
    static uint8_t want[0x10000];
    fill_memory(want, b);
    for (auto [addr, byte] : e.memory) want[addr] = static_cast<uint8_t>(byte);
    for (unsigned a = 0; a < 0x10000; ++a) {
        if (m.mem->ram[a] == want[a]) continue;
        std::snprintf(text, sizeof text, " (%04X)=%02X (expected %02X)", a, m.mem->ram[a], want[a]);
        diff += text;
    }
    return diff;
}

std::string suite_dir() {
    if (const char* env = std::getenv("KAVTRO_Z80_SUITE_DIR"); env && *env) return env;
    return KAVTRO_SOURCE_DIR "/../shared/z80/fuse";
}

TEST(Z80InstructionSuite, EveryCaseMatches) {
    const std::string dir = suite_dir();
    std::string error;
    std::vector<SuiteCase> cases = read_suite(dir, error);
    ASSERT_TRUE(error.empty()) << error;
    if (cases.empty()) GTEST_SKIP() << "skipped: no per-instruction suite in " << dir;
    EXPECT_EQ(cases.size(), suite_size) << "incomplete suite in " << dir;

    BareZ80 m;
    size_t passed = 0;
    for (const SuiteCase& c : cases) {
        std::string diff = run_case(m, c);
        if (diff.empty()) ++passed;
        else ADD_FAILURE() << c.name << ":" << diff;
    }
    std::printf("%zu of %zu cases pass\n", passed, cases.size());
    EXPECT_EQ(passed, cases.size());
}

}  // namespace
