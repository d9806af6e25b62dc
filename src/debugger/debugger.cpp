/*
 * Checks memory, port and execution addresses against five breakpoint tables and passes control
 * between the CPU and console threads. An access goes through the bus methods to a check and to
 * the real device; a match records the hit in its table and sets hold_requested, and the access
 * itself is not stopped. The waiting methods sleep on one condition variable until wake() or a
 * timeout. After the tables change, refresh_maps() must run before the CPU's quick tests reflect
 * them.
 */
#include "debugger/debugger.h"

#include <cstring>

#include "ground/host_link.h"
#include "ground/state.h"

void BreakpointTable::clear() {
    for (auto& e : entries) e = {};
    for (auto& e : saved) e = {};
    for (auto& c : conditions) c = {};
    for (auto& c : saved_conditions) c = {};
    hit = 0;
    hit_address = 0;
}

DEBUGGER::DEBUGGER(HostLink* frontend, DeviceList* machine)
    : DEVICE(frontend, machine), tables_{&bp, &rbp, &wbp, &ibp, &obp} {
    for (BreakpointTable* t : tables_) t->clear();
    std::strcpy(file_name, "debug.bin");
}

// With no hook there is nothing to read registers or memory from, so a conditional entry then
// stops like a plain one.
bool DEBUGGER::entry_holds(const BreakpointTable& table, int index, uint32_t val) {
    const Condition& c = table.conditions[index];
    if (c.empty()) return true;
    DebugHook* h = hook.load(std::memory_order_acquire);
    return !h || condition_holds(c, *h, val);
}

void DEBUGGER::check_mem_breakpoints(BreakpointTable& table, uint32_t a, uint32_t width, uint32_t val) {
    for (int i = 0; i < BreakpointTable::size; ++i) {
        // The condition is tested last, so registers and memory are read for it only at an enabled
        // entry whose address matched. The first match ends the search, so the lowest-numbered
        // entry is the one reported.
        const BreakpointEntry& e = table.entries[i];
        // 64-bit so that an entry near the top of the range cannot wrap.
        if (e.status == 1 && e.address <= a && uint64_t{a} < uint64_t{e.address} + width &&
            entry_holds(table, i, val)) {
            // Stored before hit, so a thread that sees the flag set also finds the address.
            table.hit_address = e.address;
            table.hit = 1;
            hold_requested = 1;
            return;
        }
    }
}

void DEBUGGER::check_port_breakpoints(BreakpointTable& table, uint32_t port, uint32_t val) {
    for (int i = 0; i < BreakpointTable::size; ++i) {
        const BreakpointEntry& e = table.entries[i];
        // Only the bits in the mask count: address 0x10 with mask 0xFF matches port 0x3410, and a
        // mask of 0 matches any port. The port accessed is recorded, not the entry's address.
        if (e.status == 1 && (e.mask & e.address) == (e.mask & port) && entry_holds(table, i, val)) {
            table.hit_address = port;
            table.hit = 1;
            hold_requested = 1;
            return;
        }
    }
}

void DEBUGGER::wake() {
    // Taken once, so a waiter between its check and its wait cannot miss it.
    { std::lock_guard lock(handover_mutex_); }
    handover_.notify_all();
}

template <class Done>
void DEBUGGER::wait_until(std::chrono::milliseconds timeout, Done done) {
    std::unique_lock lock(handover_mutex_);
    // The predicate is tested before sleeping and after each wake-up, so a change already made is
    // not slept through. The outcome is dropped; callers read the flags again.
    handover_.wait_for(lock, timeout, done);
}

bool DEBUGGER::wait_for_hold(std::chrono::milliseconds timeout) {
    wait_until(timeout, [this] { return cpu_held.load() != 0; });
    return cpu_held;
}

void DEBUGGER::wait_while_held(HostLink* host) {
    using namespace std::chrono;
    constexpr milliseconds tick{10};
    while (console_attached && cpu_held) {
        const steady_clock::time_point now = steady_clock::now();
        // The time of the last tick outlives the call, so a run of quick single steps does not
        // tick the host at each one. It is taken again after the host calls, so their duration
        // does not shorten the next interval.
        if (host && now - last_host_tick_ >= tick) {
            host->silence_sound();
            host->cpu_held_tick();
            last_host_tick_ = steady_clock::now();
        }
        wait_until(tick, [this] { return !console_attached || !cpu_held; });
    }
}

void DEBUGGER::refresh_maps() {
    // One bit per address, 64 to a word: 0x1234 sets bit 52 of word 72. Entries above 0xFFFF have
    // no bit. Conditions are ignored here; the table check decides on them.
    std::memset(exec_map, 0, sizeof exec_map);
    for (const BreakpointEntry& e : bp.entries)
        if (e.status == 1 && e.address <= 0xFFFF) exec_map[e.address >> 6] |= uint64_t{1} << (e.address & 63);
    access_breakpoints = false;
    for (const BreakpointTable* t : {&rbp, &wbp, &ibp, &obp})
        for (const BreakpointEntry& e : t->entries) access_breakpoints |= e.status == 1;
}

// There is one parking place per entry, so a second save before a restore overwrites the parked
// breakpoints. Conditions move with their entries because they are matched by index. Hit flags
// stay as they are.
void DEBUGGER::save_and_clear_breakpoints() {
    for (BreakpointTable* t : tables_) {
        for (int i = 0; i < BreakpointTable::size; ++i) {
            t->saved[i] = t->entries[i];
            t->entries[i] = {};
            t->saved_conditions[i] = t->conditions[i];
            t->conditions[i] = {};
        }
    }
}

// Replaces whatever was set since the save, temporary breakpoints included.
void DEBUGGER::restore_breakpoints() {
    for (BreakpointTable* t : tables_)
        for (int i = 0; i < BreakpointTable::size; ++i) {
            t->entries[i] = t->saved[i];
            t->conditions[i] = t->saved_conditions[i];
        }
}

bool DEBUGGER::any_hit() const {
    for (const BreakpointTable* t : tables_)
        if (t->hit) return true;
    return false;
}

// Leaves hit_address and hold_requested alone, so a hold already asked for still takes place.
void DEBUGGER::clear_hits() {
    for (BreakpointTable* t : tables_) t->hit = 0;
}

// Other letters give null, which the caller must check.
BreakpointTable* DEBUGGER::table_for(char letter) {
    switch (letter) {
    case 'B':
    case 'b': return &bp;
    case 'R':
    case 'r': return &rbp;
    case 'W':
    case 'w': return &wbp;
    case 'I':
    case 'i': return &ibp;
    case 'O':
    case 'o': return &obp;
    default: return nullptr;
    }
}

// The access is always performed, also when a breakpoint matched: the CPU
// stops after the instruction that made it.  Reads are checked once the value
// is known, so a condition can look at it as VAL.

void DEBUGGER::mem_write8(uint32_t a, uint32_t d) {
    // Checked before the write goes out, so a condition that reads the same address sees the old
    // byte while VAL is the new one.
    check_mem_breakpoints(wbp, a, 1, d);
    forward_memory->mem_write8(a, d);
}
uint32_t DEBUGGER::mem_read8(uint32_t a) {
    uint32_t v = forward_memory->mem_read8(a);
    check_mem_breakpoints(rbp, a, 1, v);
    return v;
}

uint32_t DEBUGGER::fetch_opcode(uint32_t a, int32_t* w) {
    uint32_t v = forward_memory->fetch_opcode(a, w);
    check_mem_breakpoints(rbp, a, 1, v);
    return v;
}

void DEBUGGER::port_write8(uint32_t p, uint32_t d) {
    check_port_breakpoints(obp, p, d);
    forward_io->port_write8(p, d);
}
uint32_t DEBUGGER::port_read8(uint32_t p) {
    uint32_t v = forward_io->port_read8(p);
    check_port_breakpoints(ibp, p, v);
    return v;
}

bool DEBUGGER::save_state(StateWriter& w) {
    w.begin("DBG ");
    return true;
}

bool DEBUGGER::load_state(StateReader& r) { return r.begin("DBG "); }
