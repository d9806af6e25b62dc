/*
 * Keeps a machine's devices in a doubly linked list and supplies the defaults a device falls back
 * on when it overrides nothing. Constructing a DEVICE appends it to the list, and DeviceList then
 * walks from the head to initialise, reset, configure, save, load and delete. Wider and timed bus
 * accesses break down into virtual 8-bit calls, so overriding the byte members is enough to serve
 * them. Scheduler services go to the device that sched() finds and caches, so the scheduler has to
 * be in the list before their first use.
 */
#include "ground/device.h"

#include <cassert>
#include <cstring>

#include "ground/state.h"

DeviceList::~DeviceList() { destroy_devices(); }

void DeviceList::init_devices() {
    for (DEVICE* d = list_head; d; d = d->list_next) d->init_device();
}

void DeviceList::reset_devices() {
    for (DEVICE* d = list_head; d; d = d->list_next) d->reset_device();
}

void DeviceList::apply_config_to_devices() {
    for (DEVICE* d = list_head; d; d = d->list_next) d->apply_config();
}

// Deletes the devices, so they have to come from new. They go in creation order: when
// release_device runs on one, the devices before it are already gone, and it must not reach back
// to them.
void DeviceList::destroy_devices() {
    DEVICE* d = list_head;
    while (d) {
        DEVICE* next = d->list_next;
        d->release_device();
        delete d;
        d = next;
    }
    list_head = list_tail = nullptr;
}

int32_t DeviceList::device_count() const {
    int32_t n = 0;
    for (DEVICE* d = list_head; d; d = d->list_next) ++n;
    return n;
}

DEVICE* DeviceList::save_devices(StateWriter& w) {
    for (DEVICE* d = list_head; d; d = d->list_next) {
        const size_t start = w.size();
        w.chunk_start = start;
        w.put<uint32_t>(0);  // tag, written by the device's begin()
        w.put<uint32_t>(0);  // length
        if (!d->save_state(w)) return d;
        // The length leaves out the 8 header bytes. A chunk that starts at 100 and carries 20
        // bytes of data ends at 128, so 128 - 100 - 8 = 20 goes to offset 104.
        const auto length = static_cast<uint32_t>(w.size() - start - 8);
        w.put32_at(start + 4, length);
    }
    return nullptr;
}

bool DeviceList::load_devices(const uint8_t* bytes, size_t size, bool has_media, std::string* reason, size_t* used) {
    // Pass 0 checks, pass 1 repeats the walk and loads, so a bad chunk late in the list is found
    // before the first device has changed. This relies on load_state refusing while checking
    // whatever it would refuse while loading.
    for (int pass = 0; pass < 2; ++pass) {
        const bool checking = pass == 0;
        size_t at = 0;
        for (DEVICE* d = list_head; d; d = d->list_next) {
            if (size - at < 8) {
                *reason = "device chunks missing";
                return false;
            }
            const uint8_t* chunk = bytes + at;
            const uint32_t length = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
            // Comparing with what remains, in place of adding length to at, keeps a huge length
            // from overflowing: with size 40 and at 12, up to 40 - 12 - 8 = 20 data bytes are
            // accepted.
            if (length > size - at - 8) {
                *reason = "chunk longer than the state";
                return false;
            }
            StateReader r(chunk + 8, length, checking);
            std::memcpy(r.chunk_tag, chunk, 4);
            r.has_media = has_media;
            const bool loaded = d->load_state(r);
            // Bytes left over count as a failure even if the device accepted the chunk, so a
            // device's save_state and load_state must agree on its exact size.
            if (!loaded || !r.ok() || !r.at_end()) {
                // Only the checking pass can get here.
                const std::string tag(reinterpret_cast<const char*>(chunk), 4);
                *reason = "chunk \"" + tag + "\": " +
                          (!r.reason.empty() ? r.reason
                           : loaded          ? "longer than its data"
                                             : "refused");
                return false;
            }
            at += 8 + length;
        }
        *used = at;
    }
    return true;
}

// Joins the list at its end. Ids count up from 0 in creation order, and saved events refer to
// devices by id, so creating the devices in another order changes what a saved state means.
DEVICE::DEVICE(HostLink* frontend_, DeviceList* machine_)
    : machine(machine_), frontend(frontend_), scheduler(nullptr), list_prev(machine_->list_tail), list_next(nullptr),
      device_id(0) {
    if (!machine->list_head) {
        machine->list_head = this;
    } else {
        machine->list_tail->list_next = this;
        device_id = machine->list_tail->device_id + 1;
    }
    machine->list_tail = this;
}

// The wider and timed members are composed from the 8-bit ones, little-endian.
// One macro per family keeps the five families identical.
#define KAVTRO_COMPOSED_FAMILY(W8, R8, W16, R16, W32, R32)              \
    void DEVICE::W16(uint32_t a, uint32_t d) {                          \
        W8(a, d & 0xFF);                                                \
        W8(a + 1, (d >> 8) & 0xFF);                                     \
    }                                                                   \
    uint32_t DEVICE::R16(uint32_t a) { return R8(a) | R8(a + 1) << 8; } \
    void DEVICE::W32(uint32_t a, uint32_t d) {                          \
        W16(a, d & 0xFFFF);                                             \
        W16(a + 2, d >> 16);                                            \
    }                                                                   \
    uint32_t DEVICE::R32(uint32_t a) { return R16(a) | R16(a + 2) << 16; }

// The byte forms report no wait and fall through to the untimed byte member; the wider ones add up
// the waits of their halves, low half first. A device whose byte forms cost 3 wait cycles thus
// gets 6 for 16 bits and 12 for 32. w is written untested and must not be null.
#define KAVTRO_TIMED_FAMILY(W8, R8, W8T, R8T, W16T, R16T, W32T, R32T) \
    void DEVICE::W8T(uint32_t a, uint32_t d, int32_t* w) {            \
        *w = 0;                                                       \
        W8(a, d);                                                     \
    }                                                                 \
    uint32_t DEVICE::R8T(uint32_t a, int32_t* w) {                    \
        *w = 0;                                                       \
        return R8(a);                                                 \
    }                                                                 \
    void DEVICE::W16T(uint32_t a, uint32_t d, int32_t* w) {           \
        int32_t w0 = 0, w1 = 0;                                       \
        W8T(a, d & 0xFF, &w0);                                        \
        W8T(a + 1, (d >> 8) & 0xFF, &w1);                             \
        *w = w0 + w1;                                                 \
    }                                                                 \
    uint32_t DEVICE::R16T(uint32_t a, int32_t* w) {                   \
        int32_t w0 = 0, w1 = 0;                                       \
        uint32_t v = R8T(a, &w0);                                     \
        v |= R8T(a + 1, &w1) << 8;                                    \
        *w = w0 + w1;                                                 \
        return v;                                                     \
    }                                                                 \
    void DEVICE::W32T(uint32_t a, uint32_t d, int32_t* w) {           \
        int32_t w0 = 0, w1 = 0;                                       \
        W16T(a, d & 0xFFFF, &w0);                                     \
        W16T(a + 2, d >> 16, &w1);                                    \
        *w = w0 + w1;                                                 \
    }                                                                 \
    uint32_t DEVICE::R32T(uint32_t a, int32_t* w) {                   \
        int32_t w0 = 0, w1 = 0;                                       \
        uint32_t v = R16T(a, &w0);                                    \
        v |= R16T(a + 2, &w1) << 16;                                  \
        *w = w0 + w1;                                                 \
        return v;                                                     \
    }

// The debugger families have no timed form. Writing 0x12345678 as 32 bits to a makes four byte
// calls: 0x78 at a, 0x56 at a + 1, 0x34 at a + 2 and 0x12 at a + 3.
KAVTRO_COMPOSED_FAMILY(mem_write8, mem_read8, mem_write16, mem_read16, mem_write32, mem_read32)
KAVTRO_TIMED_FAMILY(mem_write8, mem_read8, mem_write8_timed, mem_read8_timed, mem_write16_timed, mem_read16_timed,
                    mem_write32_timed, mem_read32_timed)
KAVTRO_COMPOSED_FAMILY(port_write8, port_read8, port_write16, port_read16, port_write32, port_read32)
KAVTRO_TIMED_FAMILY(port_write8, port_read8, port_write8_timed, port_read8_timed, port_write16_timed, port_read16_timed,
                    port_write32_timed, port_read32_timed)
KAVTRO_COMPOSED_FAMILY(mmio_write8, mmio_read8, mmio_write16, mmio_read16, mmio_write32, mmio_read32)
KAVTRO_TIMED_FAMILY(mmio_write8, mmio_read8, mmio_write8_timed, mmio_read8_timed, mmio_write16_timed, mmio_read16_timed,
                    mmio_write32_timed, mmio_read32_timed)
KAVTRO_COMPOSED_FAMILY(dbg_mem_write8, dbg_mem_read8, dbg_mem_write16, dbg_mem_read16, dbg_mem_write32, dbg_mem_read32)
KAVTRO_COMPOSED_FAMILY(dbg_port_write8, dbg_port_read8, dbg_port_write16, dbg_port_read16, dbg_port_write32,
                       dbg_port_read32)

#undef KAVTRO_COMPOSED_FAMILY
#undef KAVTRO_TIMED_FAMILY

void DEVICE::add_output(OutputList& list, DEVICE* device, int32_t id, uint32_t mask) {
    add_output_shifted(list, device, id, mask, 0);
}

// The mask is given in the sender's bit positions, before the shift. The list keeps a bare
// pointer, so the receiver has to live as long as the list is used.
void DEVICE::add_output_shifted(OutputList& list, DEVICE* device, int32_t id, uint32_t mask, int32_t shift) {
    // A seventeenth receiver is a wiring fault: caught in debug builds, dropped otherwise.
    assert(list.count < OutputList::capacity && "OutputList full");
    if (list.count >= OutputList::capacity) return;
    list.entries[list.count++] = OutputEntry{device, id, mask, shift};
}

// Moves value and mask by the same distance, so the mask still marks the same bits: 0x01 with mask
// 0x01 and shift 7 arrives as 0x80 with mask 0x80. The value isn't masked here, so the receiver
// has to apply the mask itself.
void DEVICE::emit_outputs(const OutputList& list, uint32_t value) {
    for (int32_t i = 0; i < list.count; ++i) {
        const OutputEntry& e = list.entries[i];
        uint32_t v, m;
        if (e.shift >= 0) {
            v = value << e.shift;
            m = e.mask << e.shift;
        } else {
            v = value >> -e.shift;
            m = e.mask >> -e.shift;
        }
        e.device->set_signal(e.id, v, m);
    }
}

int32_t DEVICE::scheduler_id() { return sched()->device_id; }

// The scheduler must override these forwarding members. As the second device it is its own
// sched(), and the defaults would call themselves without end.
void DEVICE::schedule_usec(DEVICE* device, int32_t event_id, double usec, bool repeat, int32_t* slot_out) {
    sched()->schedule_usec(device, event_id, usec, repeat, slot_out);
}

void DEVICE::schedule_clock(DEVICE* device, int32_t event_id, int32_t clocks, bool repeat, int32_t* slot_out) {
    sched()->schedule_clock(device, event_id, clocks, repeat, slot_out);
}

void DEVICE::cancel_scheduled(DEVICE* device, int32_t slot) { sched()->cancel_scheduled(device, slot); }
void DEVICE::want_frame_events(DEVICE* device) { sched()->want_frame_events(device); }
void DEVICE::want_line_events(DEVICE* device) { sched()->want_line_events(device); }
// Ends with the step that reaches *stop: at 10, with steps of 4 clocks, it returns 12. *stop is
// read afresh after each step because the step may have lowered it. execute(-1) has to return more
// than 0, or a positive *stop is not reached.
int32_t DEVICE::run_steps(const int32_t* stop, int32_t* done) {
    int32_t used = 0;
    do {
        used += execute(-1);
        *done = used;
    } while (used < *stop);
    return used;
}

uint32_t DEVICE::clock_now() { return sched()->clock_now(); }
void DEVICE::sound_changing() {
    // A list with no scheduler (a device on its own) has nothing owed.
    DEVICE* s = sched();
    // The scheduler finds itself here, and the second test keeps it from calling itself forever.
    if (s && s != this) s->sound_changing();
}
uint32_t DEVICE::clocks_since(uint32_t prev) { return sched()->clocks_since(prev); }
double DEVICE::usec_since(uint32_t prev) { return sched()->usec_since(prev); }
uint32_t DEVICE::cpu_pc(int32_t index) { return sched()->cpu_pc(index); }
void DEVICE::request_fast_forward(bool on) { sched()->request_fast_forward(on); }
void DEVICE::set_frame_rate(double fps) { sched()->set_frame_rate(fps); }
void DEVICE::set_line_count(int32_t lines) { sched()->set_line_count(lines); }

// Writes a tag and no data, a chunk of length 0. Answering false instead would make save_devices
// stop at this device.
bool IDLE_DEVICE::save_state(StateWriter& w) {
    w.begin("IDLE");
    return true;
}

bool IDLE_DEVICE::load_state(StateReader& r) { return r.begin("IDLE"); }
