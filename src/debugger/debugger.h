// DEBUGGER: the breakpoint proxy between the processor and its buses.
//
// While the debugger console is attached the Z80 routes every memory and port
// access through this device; each access is checked against the breakpoint
// tables and then forwarded unchanged to the real MEMORY or IO device.  The
// device also holds the execution breakpoints the CPU tests before each
// instruction and the three flags through which the CPU and the console hand
// control to each other.  Detached, the device is idle and costs the CPU one
// flag test per step.
//
// Console-facing API (the console runs on its own thread):
//   console_attached, free_running, cpu_held  atomic byte flags, see below
//   bp, rbp, wbp, ibp, obp                    the five BreakpointTables
//   table_for(letter)                         'B','R','W','I','O' -> table, else null
//   save_and_clear_breakpoints()              park all tables (G with an address)
//   restore_breakpoints()                     bring them back
//   any_hit()                                 some table's hit flag is set
//   clear_hits()                              clear all five hit flags
//   file_name                                 file of the L and W commands
//   symbols                                   names for addresses (console, trace, windows)
//   hook                                      the attached console's view of the CPU
//
// Hand-over protocol: attach = clear free_running, set console_attached, wait
// for cpu_held.  The CPU holds after each instruction unless free_running is
// set, after an instruction that hit an access breakpoint, and before an
// instruction at an execution breakpoint; while held it waits as long as
// console_attached and cpu_held are both set.  Go = set free_running, clear
// cpu_held; trace = clear both; detach = clear all three.  Whoever changes
// cpu_held or console_attached calls wake(), so the other side goes on at
// once (a single step costs no sleep); waits also end after a timeout, for
// the checks each side makes between them.
//
// A hit or the end of a single step only records hold_requested; the CPU
// turns it into cpu_held at its next instruction boundary, just before it
// waits.  So once the console sees cpu_held, the CPU has finished the
// instruction (and any interrupt it accepted) and touches no register or
// memory until released.  The console edits breakpoint entries only while
// the CPU is held, so the entries are plain data ordered by the hand-over of
// cpu_held; the flags, hit flags and hit addresses are atomics.
//
// An entry may carry a condition: it is evaluated only after the entry's
// address matched, and the entry counts as matching only when it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "debugger/condition.h"
#include "debugger/symbols.h"
#include "ground/bus.h"
#include "ground/device.h"

struct BreakpointEntry {
    uint32_t address = 0;
    uint32_t mask = 0;   // port tables only; the processor's address mask elsewhere
    int32_t status = 0;  // 0 empty, 1 enabled, -1 disabled
};

struct BreakpointTable {
    static constexpr int size = 8;  // numbered 1..8 by the console
    BreakpointEntry entries[size];
    BreakpointEntry saved[size];  // parked entries while a temporary breakpoint runs
    Condition conditions[size];   // of entries[i]; parked in saved_conditions with them
    Condition saved_conditions[size];
    std::atomic<uint8_t> hit{0};
    // Memory and execution tables: the matching entry's address; port tables:
    // the port that was accessed.
    std::atomic<uint32_t> hit_address{0};

    void clear();
};

// The attached console's view of the processor: registers and memory for
// conditions, and a look at every instruction boundary for run rules (step
// over, run to return) and the trace.  Called on the emulation thread.
class DebugHook : public ConditionMachine {
public:
    // Before every instruction while the console is attached, ahead of the
    // execution breakpoints; true stops the CPU before this instruction.
    virtual bool before_instruction(uint32_t pc) = 0;
};

class DEBUGGER : public MemoryBus, public PortBus, public DEVICE {
public:
    DEBUGGER(HostLink* frontend, DeviceList* machine);

    // First enabled entry with address <= a < address + width whose
    // condition holds (val: the value accessed): record the hit and request
    // a hold.
    void check_mem_breakpoints(BreakpointTable& table, uint32_t a, uint32_t width, uint32_t val = 0);
    // First enabled entry with (mask & address) == (mask & port).
    void check_port_breakpoints(BreakpointTable& table, uint32_t port, uint32_t val = 0);
    // Called by the CPU before each instruction while the console is attached.
    void check_exec_breakpoint(uint32_t pc) {
        if (DebugHook* h = hook.load(std::memory_order_acquire); h && h->before_instruction(pc)) hold_requested = 1;
        check_mem_breakpoints(bp, pc, 1);
    }

    // What the CPU looks at while attached: the addresses of the enabled
    // execution breakpoints as a 64 Ki-bit map (only an address whose bit is
    // set looks at the table), and whether any access breakpoint
    // is enabled (only then do its accesses come through this device).  The
    // CPU rebuilds them with refresh_maps() when it attaches and whenever it
    // was held, the only times the tables change.
    void refresh_maps();
    bool exec_candidate(uint32_t pc) const { return exec_map[(pc >> 6) & 1023] >> (pc & 63) & 1; }
    // check_exec_breakpoint as the CPU calls it: the table only where the map says.
    void check_exec_breakpoint_mapped(uint32_t pc) {
        if (DebugHook* h = hook.load(std::memory_order_acquire); h && h->before_instruction(pc)) hold_requested = 1;
        if (exec_candidate(pc)) check_mem_breakpoints(bp, pc, 1);
    }
    bool access_breakpoints = false;
    // True when the instruction at pc asks nothing of the attached debugger:
    // the CPU runs freely, no hold is asked, no console hook, no access
    // breakpoint, and no execution breakpoint at pc.  The CPU then skips
    // check_exec_breakpoint_mapped and the routing for that instruction.
    bool quiet_at(uint32_t pc) const {
        return free_running.load(std::memory_order_relaxed) && !hold_requested.load(std::memory_order_relaxed) &&
               !cpu_held.load(std::memory_order_relaxed) && !hook.load(std::memory_order_relaxed) &&
               !access_breakpoints && !exec_candidate(pc);
    }

    // The hand-over's waits.  wake() after a change of cpu_held or
    // console_attached; wait_for_hold() returns once cpu_held is set or
    // after timeout.
    void wake();
    bool wait_for_hold(std::chrono::milliseconds timeout);
    // On the CPU's thread while cpu_held: waits until the console lets the
    // CPU go or detaches.  About every 10 ms the host is given a tick
    // (silence, and a chance to draw its window).
    void wait_while_held(HostLink* host);

    void save_and_clear_breakpoints();
    void restore_breakpoints();
    bool any_hit() const;
    void clear_hits();
    BreakpointTable* table_for(char letter);

    // Breakpoints belong to the debugging session, not to the machine: the
    // chunk is empty and a load keeps them.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // Memory: rbp/wbp checks around the same access on forward_memory
    // (opcode fetches count as reads).
    void mem_write8(uint32_t a, uint32_t d) override;
    uint32_t mem_read8(uint32_t a) override;
    uint32_t fetch_opcode(uint32_t a, int32_t* wait) override;

    // Ports: ibp/obp checks around the same access on forward_io.
    void port_write8(uint32_t p, uint32_t d) override;
    uint32_t port_read8(uint32_t p) override;

    // Set by the Z80's init_device to its real memory and I/O devices.
    MemoryBus* forward_memory = nullptr;
    PortBus* forward_io = nullptr;

    BreakpointTable bp;   // execution
    BreakpointTable rbp;  // memory read, opcode fetches included
    BreakpointTable wbp;  // memory write
    BreakpointTable ibp;  // port input
    BreakpointTable obp;  // port output

    SymbolTable symbols;
    std::atomic<DebugHook*> hook{nullptr};  // set by the console while it is attached

    static constexpr int file_name_size = 260;
    char file_name[file_name_size];

    std::atomic<uint8_t> console_attached{0};  // CPU checks breakpoints and routes through here
    std::atomic<uint8_t> free_running{0};      // clear: the CPU stops after every instruction
    std::atomic<uint8_t> cpu_held{0};          // the CPU must wait before its next instruction
    // Set by a breakpoint hit or the end of a single step; the CPU turns it
    // into cpu_held at its next instruction boundary.
    std::atomic<uint8_t> hold_requested{0};

private:
    bool entry_holds(const BreakpointTable& table, int index, uint32_t val);

    template <class Done>
    void wait_until(std::chrono::milliseconds timeout, Done done);

    BreakpointTable* tables_[5];
    std::mutex handover_mutex_;
    std::condition_variable handover_;
    std::chrono::steady_clock::time_point last_host_tick_{};
    uint64_t exec_map[1024] = {};
};
