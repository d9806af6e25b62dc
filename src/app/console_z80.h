// What the debugger console knows of the Z80: registers and flags by name
// for conditions, the instructions P steps over and UP waits for, listings
// with symbols, and the run rules and trace that watch every instruction
// boundary while the console lets the CPU run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "debugger/debugger.h"

class Z80;

// The names `R name value` accepts (AF, HL', IXH, I, R, ...) and the flags
// ZF, CF, SF, PF, HF, NF (0 or 1); without regard to case.
bool z80_register_id(std::string_view name, uint32_t* id);
uint32_t z80_register_value(const Z80& cpu, uint32_t id);

// The length of an instruction that P runs over: CALL, RST, a DJNZ that jumps
// back, a repeating block instruction; 0 for any other.
int z80_step_over_length(const uint8_t window[4]);
// RET, RET cc, RETI, RETN.
bool z80_is_return(const uint8_t window[4]);

// The instruction at address (window: its four bytes) as text, word operands
// by name when symbols has one; returns the length.
int z80_disassemble_named(uint32_t address, const uint8_t window[4], char* buffer, size_t size,
                          const SymbolTable& symbols);

// The console's hook into the CPU: conditions read registers and memory
// here; P and UP stop the CPU here; the trace writes one line per executed
// instruction (the one that ran just before the boundary, with the registers
// it left).  The console sets the rule while the CPU is held.
class ConsoleRun : public DebugHook {
public:
    ConsoleRun(Z80& cpu, DEBUGGER& dbg) : cpu_(cpu), dbg_(dbg) {}
    ~ConsoleRun() override { close_trace(); }

    uint32_t read_register(uint32_t id) override;
    uint32_t read_memory(uint32_t address) override;
    bool before_instruction(uint32_t pc) override;

    // Before the CPU runs again: no rule, or one of the two.
    void run_plain();
    void run_to(uint32_t target);  // reached with SP at or above its value now
    void run_to_return();          // a taken return leaves SP above its value now

    // Trace file: opened and closed while the CPU is held.
    bool open_trace(const std::string& path);
    bool tracing() const { return trace_ != nullptr; }
    const std::string& trace_path() const { return trace_path_; }
    // Flushes; false (with the reason, once) when a write failed, and the
    // trace is closed.
    bool check_trace(std::string* error);
    void close_trace();

private:
    enum class Rule { none, to_address, to_return };
    void trace_line();

    Z80& cpu_;
    DEBUGGER& dbg_;
    Rule rule_ = Rule::none;
    uint32_t target_ = 0;
    uint16_t start_sp_ = 0;  // SP when the run began
    uint16_t last_sp_ = 0;   // SP at the previous boundary
    std::FILE* trace_ = nullptr;
    std::string trace_path_;
    std::atomic<int> trace_errno_{0};
};
