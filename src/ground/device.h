// DEVICE: the base of every emulated component.
//
// A small interface: the lifecycle, the save-state chunk, the signal input
// and the callbacks of the scheduler (timed events, lines, frames, sound).
// A device that answers memory or port accesses also implements MemoryBus or
// PortBus (ground/bus.h), named first among its bases so that a bus call
// reaches it without a this-adjusting step; a processor implements
// Processor (ground/processor.h).  A device that books events or registers for lines,
// frames or sound takes the machine's Scheduler at construction.  Devices
// of one machine sit in one doubly linked list (DeviceList) in creation
// order, which is the order of their lifecycle calls and of their chunks in
// a save state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ground/bus.h"
#include "ground/signal_ids.h"

class BandLimitedSynth;
class DEVICE;
class DeviceList;
class HostLink;
class StateReader;
class StateWriter;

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

    // Lifecycle.  apply_config: the settings in the HostLink changed.
    virtual void init_device() {}
    virtual void release_device() {}
    virtual void apply_config() {}
    virtual void reset_device() {}

    // Save states (ground/state.h).  save_state writes the device's chunk
    // (its tag first); load_state reads it back, only validating while the
    // reader is checking.  Every device of a machine overrides both; the
    // defaults answer false: no state chunk.
    virtual bool save_state(StateWriter&) { return false; }
    virtual bool load_state(StateReader&) { return false; }

    // Signals
    void add_output(OutputList& list, DEVICE* device, int32_t id, uint32_t mask);
    void add_output_shifted(OutputList& list, DEVICE* device, int32_t id, uint32_t mask, int32_t shift);
    static void emit_outputs(const OutputList& list, uint32_t value);
    virtual void set_signal(int32_t, uint32_t, uint32_t) {}

    // Scheduler callbacks (ground/scheduler.h)
    virtual void on_timing_change(uint32_t, double, int32_t) {}
    virtual void on_timer(int32_t) {}
    virtual void on_frame() {}
    virtual void on_line(int32_t, int32_t) {}
    // Adds what the device sounds from time from to time to into synth
    // (host samples from the synth's start, 2^-32 units, as
    // BandLimitedSynth counts): a change of its output level as a step at
    // the time it happens, or whole samples.  The calls cover one span after
    // the other, so a change made just after sound_changing() starts the
    // next span.
    virtual void mix_sound(BandLimitedSynth&, uint64_t, uint64_t) {}

    DeviceList* machine;
    HostLink* frontend;
    DEVICE* list_prev;
    DEVICE* list_next;
    int32_t device_id;
};

// A device with no behaviour and no state of its own: the machine's null
// device (unmapped ports and slots) and its empty slots, an open bus on both.
class IDLE_DEVICE : public MemoryBus, public PortBus, public DEVICE {
public:
    using DEVICE::DEVICE;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
};
