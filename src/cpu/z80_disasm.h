// Z80 disassembler: one instruction to one line of Zilog-style text.
//
// Immediates print in lower-case hexadecimal, space-padded ("%2x", "%4x"),
// relative jumps as their target, index displacements as signed decimal
// ("(IX+(-3))"); the index halves are HX, LX, HY, LY.  Unknown ED opcodes and
// DD/FD opcodes without an index form give empty text with length 2.
#pragma once

#include <cstddef>
#include <cstdint>

// Disassembles the instruction in window (the four bytes at address..+3) and
// returns its length in bytes (1 to 4).  The text is always NUL-terminated
// when size > 0.
int z80_disassemble(uint32_t address, const uint8_t window[4], char* buffer, size_t size);

// Names for 16-bit operands (addresses, word immediates, relative jump
// targets): the name to print instead of the number, or null.
using Z80OperandNamer = const char* (*)(uint32_t value, void* context);

// As above; operands the namer names print as names ("CALL print").
int z80_disassemble(uint32_t address, const uint8_t window[4], char* buffer, size_t size, Z80OperandNamer namer,
                    void* context);
