// Processor and DebugTarget: a CPU as the scheduler runs it and as the
// debugger console looks at it.
#pragma once

#include <cstddef>
#include <cstdint>

class DEVICE;
class DebugTarget;

class Processor {
public:
    // Runs the processor; clocks == -1 runs exactly one step.  Returns clocks used.
    virtual int32_t execute(int32_t clocks) = 0;
    // Runs whole steps until the clocks used reach *stop (at least one step)
    // and returns them.  *done holds the clocks of the steps finished so far
    // and *stop may be lowered while the steps run (by a device they call).
    // Default: execute(-1) step by step.
    virtual int32_t run_steps(const int32_t* stop, int32_t* done);
    // The processor as the debugger console sees it; null: none.
    virtual DebugTarget* debug_target() { return nullptr; }

protected:
    Processor() = default;
    ~Processor() = default;
};

// The console's view: registers, the program counters, and the address
// spaces through the real devices (never through the breakpoint proxy).
class DebugTarget {
public:
    // The debugger device the processor routes its accesses through while a
    // console is attached.
    virtual DEVICE* get_debugger() = 0;
    virtual uint32_t get_pc() = 0;
    // The address of the instruction most recently started.
    virtual uint32_t get_prev_pc() = 0;
    virtual uint32_t prog_addr_mask() = 0;
    virtual uint32_t data_addr_mask() = 0;
    virtual void dbg_mem_write8(uint32_t addr, uint32_t data) = 0;
    virtual uint32_t dbg_mem_read8(uint32_t addr) = 0;
    virtual void dbg_port_write8(uint32_t port, uint32_t data) = 0;
    virtual uint32_t dbg_port_read8(uint32_t port) = 0;
    virtual bool dbg_set_reg(const char* name, uint32_t value) = 0;
    // Writes a NUL-terminated register dump of at most size bytes.
    virtual void dbg_reg_dump(char* buffer, size_t size) = 0;
    // Writes the disassembly of the instruction at pc; returns its length in bytes.
    virtual int dbg_disassemble(uint32_t pc, char* buffer, size_t size) = 0;
    // Resets the processor alone.
    virtual void dbg_reset() = 0;

protected:
    DebugTarget() = default;
    ~DebugTarget() = default;
};
