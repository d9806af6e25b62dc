// DEVICE: the base of every emulated component.
//
// One wide interface of virtual operations, each with a working default, so a
// component overrides only what it serves: a ROM slot two memory members, the
// port bus the port family, the processor execution and the debugger hooks.
// Devices of one machine sit in one doubly linked list (DeviceList) in creation
// order; the second device of the list is the scheduler (EVENT) that every
// scheduler service is forwarded to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ground/signal_ids.h"

class BandLimitedSynth;
class DEVICE;
class DeviceList;
class HostLink;
class StateReader;
class StateWriter;

// A memory device's page table for the processor: per 8 KiB bank a pointer
// to the bytes reads see and one to where writes go; a null pointer, and the
// one address `device_address`, need a call to the device.  An opcode fetch
// through the table costs fetch_wait wait cycles.
struct MemoryMap {
    static constexpr int banks = 8;
    const uint8_t* read[banks] = {};
    uint8_t* write[banks] = {};
    uint32_t device_address = 0x10000;  // none
    int32_t fetch_wait = 0;
};

// One receiver of a signal fan-out.  A positive shift moves value and mask
// left, a negative one right.
struct OutputEntry {
    DEVICE* device = nullptr;
    int32_t id = 0;
    uint32_t mask = 0;
    int32_t shift = 0;
};

// A device's signal fan-out: up to 16 receivers, served in the order added.
struct OutputList {
    static constexpr int32_t capacity = 16;
    int32_t count = 0;
    OutputEntry entries[capacity];
};

// Owner of a machine's device list.  Destroying it releases and deletes every
// device from the head along the list.
class DeviceList {
public:
    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    virtual ~DeviceList();

    void init_devices();
    void reset_devices();
    void apply_config_to_devices();
    void destroy_devices();
    int32_t device_count() const;

    // One chunk per device, in list order: tag (4 bytes), length (u32), data.
    // Returns nullptr, or the first device that keeps no state chunk (the
    // writer then holds a partial state).
    DEVICE* save_devices(StateWriter& writer);
    // Checks every chunk of bytes (one per device, in list order), then loads
    // them all; on a refusal nothing is changed and reason says why.  *used
    // gets the number of bytes the chunks took.
    bool load_devices(const uint8_t* bytes, size_t size, bool has_media, std::string* reason, size_t* used);

    DEVICE* list_head = nullptr;
    DEVICE* list_tail = nullptr;
};

class DEVICE {
public:
    DEVICE(HostLink* frontend, DeviceList* machine);
    DEVICE(const DEVICE&) = delete;
    DEVICE& operator=(const DEVICE&) = delete;
    virtual ~DEVICE() = default;

    // Lifecycle
    virtual void init_device() {}
    virtual void release_device() {}
    virtual void apply_config() {}
    virtual void reset_device() {}
    virtual void warm_reset() { reset_device(); }

    // Save states (ground/state.h).  save_state writes the device's chunk
    // (its tag first); load_state reads it back, only validating while the
    // reader is checking.  Every device of a machine overrides both; the
    // defaults answer false: no state chunk.
    virtual bool save_state(StateWriter&) { return false; }
    virtual bool load_state(StateReader&) { return false; }

    // Memory family
    virtual void mem_write8(uint32_t, uint32_t) {}
    virtual uint32_t mem_read8(uint32_t) { return 0xFF; }
    virtual void mem_write16(uint32_t addr, uint32_t data);
    virtual uint32_t mem_read16(uint32_t addr);
    virtual void mem_write32(uint32_t addr, uint32_t data);
    virtual uint32_t mem_read32(uint32_t addr);
    virtual void mem_write8_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mem_read8_timed(uint32_t addr, int32_t* wait);
    virtual void mem_write16_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mem_read16_timed(uint32_t addr, int32_t* wait);
    virtual void mem_write32_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mem_read32_timed(uint32_t addr, int32_t* wait);
    virtual uint32_t fetch_opcode(uint32_t addr, int32_t* wait) { return mem_read8_timed(addr, wait); }
    // Plain memory behind the 8 KiB bank of an address (address >> 13): the
    // bytes reads return and where writes go, for a page table to use
    // without calling the device.  Null: every access needs the device.  A
    // pointer stays good until the device maps its banks anew.
    virtual const uint8_t* direct_read_bank(uint32_t) { return nullptr; }
    virtual uint8_t* direct_write_bank(uint32_t) { return nullptr; }
    // The page table of a memory device that keeps one (MemoryMap), or null.
    virtual const MemoryMap* memory_map() const { return nullptr; }

    // DMA memory family: forwards to the memory family
    virtual void dma_write8(uint32_t a, uint32_t d) { mem_write8(a, d); }
    virtual uint32_t dma_read8(uint32_t a) { return mem_read8(a); }
    virtual void dma_write16(uint32_t a, uint32_t d) { mem_write16(a, d); }
    virtual uint32_t dma_read16(uint32_t a) { return mem_read16(a); }
    virtual void dma_write32(uint32_t a, uint32_t d) { mem_write32(a, d); }
    virtual uint32_t dma_read32(uint32_t a) { return mem_read32(a); }
    virtual void dma_write8_timed(uint32_t a, uint32_t d, int32_t* w) { mem_write8_timed(a, d, w); }
    virtual uint32_t dma_read8_timed(uint32_t a, int32_t* w) { return mem_read8_timed(a, w); }
    virtual void dma_write16_timed(uint32_t a, uint32_t d, int32_t* w) { mem_write16_timed(a, d, w); }
    virtual uint32_t dma_read16_timed(uint32_t a, int32_t* w) { return mem_read16_timed(a, w); }
    virtual void dma_write32_timed(uint32_t a, uint32_t d, int32_t* w) { mem_write32_timed(a, d, w); }
    virtual uint32_t dma_read32_timed(uint32_t a, int32_t* w) { return mem_read32_timed(a, w); }

    // Port family
    virtual void port_write8(uint32_t, uint32_t) {}
    virtual uint32_t port_read8(uint32_t) { return 0xFF; }
    virtual void port_write16(uint32_t addr, uint32_t data);
    virtual uint32_t port_read16(uint32_t addr);
    virtual void port_write32(uint32_t addr, uint32_t data);
    virtual uint32_t port_read32(uint32_t addr);
    virtual void port_write8_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t port_read8_timed(uint32_t addr, int32_t* wait);
    virtual void port_write16_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t port_read16_timed(uint32_t addr, int32_t* wait);
    virtual void port_write32_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t port_read32_timed(uint32_t addr, int32_t* wait);

    // DMA port family: forwards to the port family
    virtual void dma_port_write8(uint32_t a, uint32_t d) { port_write8(a, d); }
    virtual uint32_t dma_port_read8(uint32_t a) { return port_read8(a); }
    virtual void dma_port_write16(uint32_t a, uint32_t d) { port_write16(a, d); }
    virtual uint32_t dma_port_read16(uint32_t a) { return port_read16(a); }
    virtual void dma_port_write32(uint32_t a, uint32_t d) { port_write32(a, d); }
    virtual uint32_t dma_port_read32(uint32_t a) { return port_read32(a); }
    virtual void dma_port_write8_timed(uint32_t a, uint32_t d, int32_t* w) { port_write8_timed(a, d, w); }
    virtual uint32_t dma_port_read8_timed(uint32_t a, int32_t* w) { return port_read8_timed(a, w); }
    virtual void dma_port_write16_timed(uint32_t a, uint32_t d, int32_t* w) { port_write16_timed(a, d, w); }
    virtual uint32_t dma_port_read16_timed(uint32_t a, int32_t* w) { return port_read16_timed(a, w); }
    virtual void dma_port_write32_timed(uint32_t a, uint32_t d, int32_t* w) { port_write32_timed(a, d, w); }
    virtual uint32_t dma_port_read32_timed(uint32_t a, int32_t* w) { return port_read32_timed(a, w); }

    // Memory-mapped I/O family: the 8-bit pair forwards to the port family
    virtual void mmio_write8(uint32_t a, uint32_t d) { port_write8(a, d); }
    virtual uint32_t mmio_read8(uint32_t a) { return port_read8(a); }
    virtual void mmio_write16(uint32_t addr, uint32_t data);
    virtual uint32_t mmio_read16(uint32_t addr);
    virtual void mmio_write32(uint32_t addr, uint32_t data);
    virtual uint32_t mmio_read32(uint32_t addr);
    virtual void mmio_write8_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mmio_read8_timed(uint32_t addr, int32_t* wait);
    virtual void mmio_write16_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mmio_read16_timed(uint32_t addr, int32_t* wait);
    virtual void mmio_write32_timed(uint32_t addr, uint32_t data, int32_t* wait);
    virtual uint32_t mmio_read32_timed(uint32_t addr, int32_t* wait);

    // Signals
    void add_output(OutputList& list, DEVICE* device, int32_t id, uint32_t mask);
    void add_output_shifted(OutputList& list, DEVICE* device, int32_t id, uint32_t mask, int32_t shift);
    static void emit_outputs(const OutputList& list, uint32_t value);
    virtual void set_signal(int32_t, uint32_t, uint32_t) {}
    virtual uint32_t get_signal(int32_t) { return 0; }

    // Processor services
    virtual void set_irq_line(bool, bool, int) {}
    virtual uint32_t irq_acknowledge() { return 0xFF; }
    virtual void on_reti() {}
    virtual void on_ei_done() {}
    // Runs the processor; clocks == -1 runs exactly one step.  Returns clocks used.
    virtual int32_t execute(int32_t) { return 0; }
    // Runs whole steps until the clocks used reach *stop (at least one step)
    // and returns them.  *done holds the clocks of the steps finished so far
    // and *stop may be lowered while the steps run (by a device they call).
    // Default: execute(-1) step by step.
    virtual int32_t run_steps(const int32_t* stop, int32_t* done);
    virtual void add_wait_cycles(int32_t) {}
    virtual int32_t get_wait_cycles() { return 0; }
    virtual uint32_t get_prev_pc() { return 0; }
    virtual uint32_t get_pc() { return 0; }

    // Scheduler services, forwarded to the machine's EVENT
    virtual void set_scheduler(DEVICE* event) { scheduler = event; }
    virtual int32_t scheduler_id();
    virtual void schedule_usec(DEVICE* device, int32_t event_id, double usec, bool repeat, int32_t* slot_out);
    virtual void schedule_clock(DEVICE* device, int32_t event_id, int32_t clocks, bool repeat, int32_t* slot_out);
    virtual void cancel_scheduled(DEVICE* device, int32_t slot);
    virtual void want_frame_events(DEVICE* device);
    virtual void want_line_events(DEVICE* device);
    virtual uint32_t clock_now();
    virtual uint32_t clocks_since(uint32_t prev);
    virtual double usec_since(uint32_t prev);
    virtual uint32_t cpu_pc(int32_t index);
    virtual void request_fast_forward(bool on);
    virtual void set_frame_rate(double fps);
    virtual void set_line_count(int32_t lines);
    // A sound source is about to change what it adds: every source is mixed
    // up to the present clock with it as it is.
    virtual void sound_changing();

    // Scheduler callbacks
    virtual void on_timing_change(uint32_t, double, int32_t) {}
    virtual void on_timer(int32_t) {}
    virtual void on_frame_start() {}
    virtual void on_frame() {}
    virtual void on_line(int32_t, int32_t) {}
    // Adds what the device sounds from time from to time to into synth
    // (host samples from the synth's start, 2^-32 units, as
    // BandLimitedSynth counts): a change of its output level as a step at
    // the time it happens, or whole samples.  The calls cover one span after
    // the other, so a change made just after sound_changing() starts the
    // next span.
    virtual void mix_sound(BandLimitedSynth&, uint64_t, uint64_t) {}

    // Debugger hooks
    virtual DEVICE* get_debugger() { return nullptr; }
    virtual uint32_t prog_addr_mask() { return 0; }
    virtual uint32_t data_addr_mask() { return 0; }
    virtual void dbg_mem_write8(uint32_t, uint32_t) {}
    virtual uint32_t dbg_mem_read8(uint32_t) { return 0xFF; }
    virtual void dbg_mem_write16(uint32_t addr, uint32_t data);
    virtual uint32_t dbg_mem_read16(uint32_t addr);
    virtual void dbg_mem_write32(uint32_t addr, uint32_t data);
    virtual uint32_t dbg_mem_read32(uint32_t addr);
    virtual void dbg_port_write8(uint32_t, uint32_t) {}
    virtual uint32_t dbg_port_read8(uint32_t) { return 0xFF; }
    virtual void dbg_port_write16(uint32_t addr, uint32_t data);
    virtual uint32_t dbg_port_read16(uint32_t addr);
    virtual void dbg_port_write32(uint32_t addr, uint32_t data);
    virtual uint32_t dbg_port_read32(uint32_t addr);
    virtual bool dbg_set_reg(const char*, uint32_t) { return false; }
    // Writes a NUL-terminated register dump of at most size bytes.
    virtual void dbg_reg_dump(char*, size_t) {}
    // Writes the disassembly of the instruction at pc; returns its length in bytes.
    virtual int dbg_disassemble(uint32_t, char*, size_t) { return 0; }

    DeviceList* machine;
    HostLink* frontend;
    DEVICE* scheduler;
    DEVICE* list_prev;
    DEVICE* list_next;
    int32_t device_id;

protected:
    // The cached scheduler: the second device of the machine's list.
    DEVICE* sched() {
        if (!scheduler) scheduler = machine->list_head->list_next;
        return scheduler;
    }
};

// A device with no behaviour and no state of its own: the machine's null
// device (unmapped ports, the interrupt acknowledge) and empty slots.
class IDLE_DEVICE : public DEVICE {
public:
    using DEVICE::DEVICE;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
};
