// Breakpoint conditions: comparisons of registers, flags, values, symbols
// and memory, joined with && and ||.
//
//   condition  := and ('||' and)*
//   and        := term ('&&' term)*
//   term       := '(' condition ')' | operand relation operand
//   relation   := '==' | '!=' | '<' | '<=' | '>' | '>='
//   operand    := atom (('+' | '-') atom)*
//   atom       := name | value | '(' operand ')' | 'w(' operand ')'
//
// A name is a register or flag of the processor (see ConditionNames), VAL
// (the value an access breakpoint saw) or a symbol; a value is written in the
// console's syntax (hexadecimal, %decimal, 'c', seg:off).  (x) is the byte
// at x, w(x) the little-endian word.  Arithmetic and comparisons are
// unsigned 32-bit.  A condition is compiled to a short postfix program that
// lives inside the breakpoint table, so tables stay plain data.
#pragma once

#include <cstdint>
#include <string_view>

struct ConditionOp {
    uint8_t kind = 0;
    uint32_t value = 0;
};

struct Condition {
    static constexpr int capacity = 48;
    static constexpr int text_size = 257;  // a console line and its terminator
    int length = 0;                        // 0: no condition, the breakpoint always holds
    ConditionOp ops[capacity];
    char text[text_size] = {};  // as typed, for listings

    bool empty() const { return length == 0; }
};

// Names the parser resolves (registers, flags and symbols), supplied by the
// console that knows the processor.
class ConditionNames {
public:
    virtual ~ConditionNames() = default;
    // Registers and flags by name, without regard to case.
    virtual bool register_id(std::string_view name, uint32_t* id) const = 0;
    virtual bool symbol(std::string_view name, uint32_t* value) const = 0;
};

// What an evaluation reads.
class ConditionMachine {
public:
    virtual ~ConditionMachine() = default;
    virtual uint32_t read_register(uint32_t id) = 0;
    virtual uint32_t read_memory(uint32_t address) = 0;
};

// Compiles text; false (and *out empty) when it is malformed.  VAL is
// accepted only when allow_val is set.
bool parse_condition(std::string_view text, const ConditionNames& names, bool allow_val, Condition* out);

// True when the condition holds now; an empty condition always holds.
bool condition_holds(const Condition& condition, ConditionMachine& machine, uint32_t val);

// The console's value syntax, strictly: the whole text must be a value.
bool parse_strict_value(std::string_view text, uint32_t* value);
