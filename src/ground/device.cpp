/*
 * Keeps a machine's devices in one linked list and walks it for lifecycle calls, saving and
 * loading. A device links itself in at the tail as it is constructed, and the list deletes it on
 * teardown. Saving and loading match chunks to devices by position, so both need the same devices
 * created in the same order. Signals travel apart from that list, through fan-out tables that call
 * each receiver directly.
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

// Devices must come from new, as they are deleted here. A release_device must not reach a device
// nearer the head, which is already gone.
void DeviceList::destroy_devices() {
    DEVICE* d = list_head;
    while (d) {
        DEVICE* next = d->list_next;
        d->release_device();
        delete d;
        d = next;
    }
    // Emptying the list makes a second call harmless, such as the destructor's after an explicit
    // one.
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
        // The length leaves out the 8 header bytes: a chunk of 20 bytes in all stores 12.
        const auto length = static_cast<uint32_t>(w.size() - start - 8);
        w.put32_at(start + 4, length);
    }
    return nullptr;
}

bool DeviceList::load_devices(const uint8_t* bytes, size_t size, bool has_media, std::string* reason, size_t* used) {
    // The first pass only validates, so a bad later chunk is found before an earlier device has
    // changed.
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
            // Since at never exceeds size and 8 bytes are known to remain, neither subtraction
            // wraps, whereas adding length to at first could. With 20 bytes left, 12 is the
            // longest accepted.
            if (length > size - at - 8) {
                *reason = "chunk longer than the state";
                return false;
            }
            StateReader r(chunk + 8, length, checking);
            std::memcpy(r.chunk_tag, chunk, 4);
            r.has_media = has_media;
            const bool loaded = d->load_state(r);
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

// list_prev takes the old tail, null for the first device, so it must be read before the tail
// moves. Ids count up from 0.
DEVICE::DEVICE(HostLink* frontend_, DeviceList* machine_)
    : machine(machine_), frontend(frontend_), list_prev(machine_->list_tail), list_next(nullptr), device_id(0) {
    if (!machine->list_head) {
        machine->list_head = this;
    } else {
        machine->list_tail->list_next = this;
        device_id = machine->list_tail->device_id + 1;
    }
    machine->list_tail = this;
}

void DEVICE::add_output(OutputList& list, DEVICE* device, int32_t id, uint32_t mask) {
    add_output_shifted(list, device, id, mask, 0);
}

void DEVICE::add_output_shifted(OutputList& list, DEVICE* device, int32_t id, uint32_t mask, int32_t shift) {
    // A seventeenth receiver is a wiring fault: caught in debug builds, dropped otherwise.
    assert(list.count < OutputList::capacity && "OutputList full");
    if (list.count >= OutputList::capacity) return;
    list.entries[list.count++] = OutputEntry{device, id, mask, shift};
}

void DEVICE::emit_outputs(const OutputList& list, uint32_t value) {
    for (int32_t i = 0; i < list.count; ++i) {
        const OutputEntry& e = list.entries[i];
        uint32_t v, m;
        // Shifting by a negative count is undefined, hence the two branches. With shift -4, value
        // 0xF0 and mask 0x80 arrive as 0x0F and 0x08.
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

// Even without state it writes a chunk, because save_devices stops at a device that returns false.
bool IDLE_DEVICE::save_state(StateWriter& w) {
    w.begin("IDLE");
    return true;
}

bool IDLE_DEVICE::load_state(StateReader& r) { return r.begin("IDLE"); }
