/*
 * Checks the Z80 disassembler's exact text and reported instruction length, mostly by calling
 * z80_disassemble on a four-byte window without a running processor. A table of hand-picked cases
 * covers formatting and prefixes, and a listing file then covers the opcode tables row by row. The
 * last test goes through the processor's dbg_disassemble instead, which fetches the bytes from the
 * fixture's memory. Spaces inside the expected strings count, because the texts are compared
 * character for character.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/z80_disasm.h"
#include "z80_fixture.h"

namespace {

// An empty text with length 2 marks a prefixed opcode that yields no mnemonic but still has a
// length to step over.
struct DisasmCase {
    // Matters for relative jumps, whose target is printed instead of the offset: 18 FE at 0x1234
    // gives 0x1234 + 2 - 2 = 0x1234.
    uint32_t address;
    std::vector<uint8_t> bytes;
    const char* text;
    int length;
};

class Disassembly : public ::testing::TestWithParam<DisasmCase> {};

TEST_P(Disassembly, TextAndLength) {
    const DisasmCase& c = GetParam();
    // Bytes a case leaves out stay zero, so the window is always fully defined even for a one-byte
    // instruction.
    uint8_t window[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < c.bytes.size() && i < 4; ++i) window[i] = c.bytes[i];
    char text[64];
    EXPECT_EQ(z80_disassemble(c.address, window, text, sizeof text), c.length);
    EXPECT_STREQ(text, c.text);
}

// Addresses are padded with spaces to four hex digits and bytes to two, hence "JP  100" and "LD A,
// a". Index displacements are signed decimal, so FD prints as -3. The jump at 0xFFFF with offset 1
// reaches 0x10002, which wraps to 2. After DD CB or FD CB the displacement comes before the
// opcode.
INSTANTIATE_TEST_SUITE_P(
    Z80, Disassembly,
    ::testing::Values(
        DisasmCase{0x1234, {0x18, 0xFE}, "JR 1234", 2}, DisasmCase{0x0000, {0x10, 0xFE}, "DJNZ    0", 2},
        DisasmCase{0xFFFF, {0x20, 0x01}, "JR NZ,    2", 2}, DisasmCase{0, {0xC3, 0x00, 0x01}, "JP  100", 3},
        DisasmCase{0, {0x3E, 0x0A}, "LD A,  a", 2}, DisasmCase{0, {0x00}, "NOP", 1},
        DisasmCase{0, {0x47}, "LD B, A", 1}, DisasmCase{0, {0x86}, "ADD A, (HL)", 1},
        DisasmCase{0, {0x96}, "SUB (HL)", 1}, DisasmCase{0, {0xFE, 0x20}, "CP 20", 2},
        DisasmCase{0, {0x9F}, "SBC A, A", 1}, DisasmCase{0, {0x22, 0x34, 0x12}, "LD (1234), HL", 3},
        DisasmCase{0, {0x08}, "EX AF, AF'", 1}, DisasmCase{0, {0xE3}, "EX HL, (SP)", 1},
        DisasmCase{0, {0xE9}, "JP (HL)", 1}, DisasmCase{0, {0xD3, 0x98}, "OUT (98), A", 2},
        DisasmCase{0, {0xDB, 0x05}, "IN A, ( 5)", 2}, DisasmCase{0, {0xFF}, "RST 7", 1},
        DisasmCase{0, {0xCF}, "RST 1", 1}, DisasmCase{0, {0xCB, 0x5E}, "BIT 3, (HL)", 2},
        DisasmCase{0, {0xCB, 0x30}, "SLL B", 2}, DisasmCase{0, {0xCB, 0xFF}, "SET 7, A", 2},
        DisasmCase{0, {0xED, 0x53, 0x34, 0x12}, "LD (1234), DE", 4},
        DisasmCase{0, {0xED, 0x7B, 0x00, 0xF0}, "LD SP, (f000)", 4}, DisasmCase{0, {0xED, 0x40}, "IN B, (C)", 2},
        DisasmCase{0, {0xED, 0x70}, "IN F, (C)", 2}, DisasmCase{0, {0xED, 0x71}, "OUT (C), 0", 2},
        DisasmCase{0, {0xED, 0x42}, "SBC HL, BC", 2}, DisasmCase{0, {0xED, 0x6F}, "RLD (HL)", 2},
        DisasmCase{0, {0xED, 0x5C}, "NEG", 2}, DisasmCase{0, {0xED, 0x7D}, "RETI", 2},
        DisasmCase{0, {0xED, 0x6E}, "IM 0", 2}, DisasmCase{0, {0xED, 0x5E}, "IM 2", 2},
        DisasmCase{0, {0xED, 0xB0}, "LDIR", 2}, DisasmCase{0, {0xED, 0xBB}, "OTDR", 2},
        DisasmCase{0, {0xED, 0x00}, "", 2}, DisasmCase{0, {0xED, 0x77}, "", 2}, DisasmCase{0, {0xED, 0xA4}, "", 2},
        DisasmCase{0, {0xDD, 0x00}, "", 2}, DisasmCase{0, {0xDD, 0x36, 0xFD, 0x7F}, "LD (IX+(-3)), 7f", 4},
        DisasmCase{0, {0xDD, 0xCB, 0x05, 0x46}, "BIT 0, (IX+(5))", 4},
        DisasmCase{0, {0xDD, 0xCB, 0x05, 0x45}, "BIT 0, L=(IX+(5))", 4},
        DisasmCase{0, {0xDD, 0xCB, 0x05, 0x00}, "RLC B=(IX+(5))", 4},
        DisasmCase{0, {0xFD, 0xCB, 0xFF, 0x3E}, "SRL (IY+(-1))", 4},
        DisasmCase{0, {0xDD, 0xCB, 0x05, 0x80}, "RES 0, B=(IX+(5))", 4},
        DisasmCase{0, {0xFD, 0xCB, 0x7F, 0xFF}, "SET 7, A=(IY+(127))", 4}, DisasmCase{0, {0xDD, 0x24}, "INC HX", 2},
        DisasmCase{0, {0xFD, 0x2E, 0x05}, "LD LY,  5", 3}, DisasmCase{0, {0xDD, 0x45}, "LD B, LX", 2},
        DisasmCase{0, {0xDD, 0x65}, "LD HX, LX", 2}, DisasmCase{0, {0xFD, 0x84}, "ADD A, HY", 2},
        DisasmCase{0, {0xFD, 0xBD}, "CP LY", 2}, DisasmCase{0, {0xDD, 0x46, 0x05}, "LD B, (IX+(5))", 3},
        DisasmCase{0, {0xDD, 0x74, 0x80}, "LD (IX+(-128)), H", 3},
        DisasmCase{0, {0xDD, 0x66, 0x01}, "LD H, (IX+(1))", 3}, DisasmCase{0, {0xFD, 0x34, 0x00}, "INC (IY+(0))", 3},
        DisasmCase{0, {0xDD, 0xBE, 0x02}, "CP (IX+(2))", 3}, DisasmCase{0, {0xDD, 0x09}, "ADD IX, BC", 2},
        DisasmCase{0, {0xFD, 0x29}, "ADD IY, IY", 2}, DisasmCase{0, {0xDD, 0x21, 0x34, 0x12}, "LD IX, 1234", 4},
        DisasmCase{0, {0xDD, 0x22, 0x34, 0x12}, "LD (1234), IX", 4},
        DisasmCase{0, {0xFD, 0x2A, 0x34, 0x12}, "LD IY, (1234)", 4}, DisasmCase{0, {0xDD, 0xE3}, "EX (SP), IX", 2},
        DisasmCase{0, {0xFD, 0xE9}, "JP (IY)", 2}, DisasmCase{0, {0xDD, 0xF9}, "LD SP, IX", 2},
        DisasmCase{0, {0xFD, 0xE5}, "PUSH IY", 2}, DisasmCase{0, {0xDD, 0xEB}, "", 2},
        DisasmCase{0, {0xDD, 0x76}, "", 2}));

// Every opcode of the unprefixed, CB, ED, DD, FD, DD CB and FD CB tables at
// address 0x1000, one instruction window per line: "bytes|length|text".
TEST(Z80Disassembler, EveryOpcodeMatchesTheListing) {
    std::ifstream in(std::string(KAVTRO_SOURCE_DIR) + "/tests/cpu/z80_disasm_listing.txt");
    ASSERT_TRUE(in) << "listing missing";
    std::string line;
    // Counted so that an empty or truncated listing cannot pass. The 252 is 256 less the prefix
    // bytes CB, DD, ED and FD, giving 1788 rows in all.
    int rows = 0;
    while (std::getline(in, line)) {
        unsigned b[4];
        int length = 0, text_at = 0;
        // %n stores the offset where the text begins and does not add to the result, so five
        // conversions are expected. For "00 00 00 00|1|NOP" text_at becomes 14.
        ASSERT_EQ(std::sscanf(line.c_str(), "%2x %2x %2x %2x|%d|%n", &b[0], &b[1], &b[2], &b[3], &length, &text_at), 5)
            << line;
        const uint8_t window[4] = {uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3])};
        char text[64];
        EXPECT_EQ(z80_disassemble(0x1000, window, text, sizeof text), length) << line;
        // With an empty text, text_at equals the line's length and substr returns an empty string.
        EXPECT_EQ(std::string(text), line.substr(text_at)) << line;
        ++rows;
    }
    // 252 unprefixed opcodes and 256 for each of the six prefixed tables.
    EXPECT_EQ(rows, 252 + 6 * 256);
}

TEST(Z80Disassembler, ShortBufferIsCutAndTerminated) {
    const uint8_t window[4] = {0xED, 0x53, 0x34, 0x12};
    char text[6];
    // The result is still the instruction's four bytes, not the length of the cut text. Six chars
    // hold five characters and the terminator.
    EXPECT_EQ(z80_disassemble(0, window, text, sizeof text), 4);
    EXPECT_STREQ(text, "LD (1");
}

// The instruction straddles the top of memory: C3 and 34 lie at 0xFFFE and 0xFFFF, and the high
// byte 12 comes from address 0.
TEST_F(Z80Fixture, DisassembleReadsMemoryWithoutBreakpointsAndWraps) {
    load(0xFFFE, {0xC3, 0x34});
    load(0x0000, {0x12});
    // Covers the first byte read, so a read through the breakpoint path would show up in any_hit.
    dbg->rbp.entries[0] = {0xFFFE, 0xFFFF, 1};
    dbg->console_attached = 1;
    char text[64];
    EXPECT_EQ(cpu->dbg_disassemble(0xFFFE, text, sizeof text), 3);
    EXPECT_STREQ(text, "JP 1234");
    EXPECT_FALSE(dbg->any_hit());
    EXPECT_EQ(dbg->cpu_held.load(), 0);
}

}  // namespace
