/*
 * Splits the RAM into 16 KiB segments and lets four page registers choose which one each quarter
 * of the address space shows. Each change of the registers here ends in emit_outputs, because
 * pointers from direct_read_bank and direct_write_bank no longer match the pages afterwards. The
 * register values must stay below segments(), since offset() indexes ram with no check of its own.
 */
#include "vor2/ram_mapper.h"

#include <cstring>

#include "ground/state.h"

void RAM_MAPPER::init_device() {
    ram.assign(std::size_t{size_kib} * 1024, 0);
    reset_device();
}

void RAM_MAPPER::reset_device() {
    for (int p = 0; p < 4; ++p) page_segment[p] = static_cast<uint8_t>(3 - p);
    emit_outputs(bank_outputs, 0);
}

void RAM_MAPPER::port_write8(uint32_t port, uint32_t data) {
    page_segment[port & 3] = static_cast<uint8_t>(data & (segments() - 1));
    emit_outputs(bank_outputs, 0);
}

// With 128 KiB there are 8 segments, so segment 3 reads back as 3 | 0xF8 = 0xFB.
uint32_t RAM_MAPPER::port_read8(uint32_t port) { return (page_segment[port & 3] | ~(segments() - 1)) & 0xFF; }

// The size in KiB, the four page registers, then the RAM.  A chunk of
// exactly 65536 bytes is a state saved before the mapper: the flat 64 KiB,
// which segments 3, 2, 1, 0 show as it was.
bool RAM_MAPPER::save_state(StateWriter& w) {
    w.begin("RAM ");
    w.put(size_kib);
    w.put_array(page_segment);
    w.put_bytes(ram.data(), ram.size());
    return true;
}

bool RAM_MAPPER::load_state(StateReader& r) {
    if (!r.begin("RAM ")) return false;
    // The present layout also carries the size and the four registers, so with at least 64 KiB of
    // RAM it is longer than 65536 bytes and cannot be mistaken for the flat one.
    if (r.remaining() == 0x10000) {
        if (!r.checking()) {
            std::memset(ram.data(), 0, ram.size());
            for (int p = 0; p < 4; ++p) page_segment[p] = static_cast<uint8_t>(3 - p);
        }
        for (uint32_t p = 0; p < 4; ++p) r.get_bytes(&in_segment(3 - p, 0), segment_size);
        if (!r.checking()) emit_outputs(bank_outputs, 0);
        return r.ok();
    }
    const auto kib = r.get<uint32_t>();
    uint8_t pages[4];
    r.get_array(pages);
    if (!r.ok()) return false;
    if (kib != size_kib) {
        const std::string why =
            "saved with " + std::to_string(kib) + " KiB of RAM, this machine has " + std::to_string(size_kib);
        return r.fail(why.c_str());
    }
    for (uint8_t p : pages)
        if (p >= segments()) return r.fail("RAM segment out of range");
    r.get_bytes(ram.data(), ram.size());
    if (!r.ok() || r.checking()) return r.ok();
    std::memcpy(page_segment, pages, sizeof pages);
    emit_outputs(bank_outputs, 0);
    return true;
}
