/*
 * Models three 8-bit ports, each with an output latch, an input latch and a mask that picks which
 * of the two a read sees. Bus writes and reads go to a port or to the control port, while devices
 * feed the input latches through set_signal. In modes 1 and 2 these paths also update handshake
 * bits, which live in port C's output latch and so reach its receivers like written data.
 */
#include "vor2/i8255.h"
#include "ground/state.h"

// As the 8255's RESET: every port an input in mode 0 and the output latches
// cleared.  Nothing is driven until the program writes a port again.
void I8255::reset_device() {
    for (auto& p : ports) {
        p.output_latch = 0;
        p.input_mask = 0xFF;
        p.mode = 0;
        // Makes the next write reach the receivers even when it is 0, which the cleared latch
        // would otherwise hide as unchanged.
        p.first = true;
    }
}

void I8255::write_port(int p, uint8_t data) {
    PpiPort& port = ports[p];
    if (data != port.output_latch || port.first) {
        port.output_latch = data;
        emit_outputs(port.outputs, data);
        port.first = false;
    }
    // Output handshake: a write clears OBF (and INTR when its enable is set).
    const uint8_t c = ports[PORT_C].output_latch;
    // The nested call is for port C, which matches neither branch, so the recursion ends after one
    // level.
    if (p == PORT_A && ports[PORT_A].mode != 0) {
        uint8_t n = c & 0x7F;
        if (c & 0x40) n &= ~0x08;
        write_port(PORT_C, n);
    } else if (p == PORT_B && ports[PORT_B].mode == 1) {
        uint8_t n = c & ~0x02;
        if (c & 0x04) n &= ~0x01;
        write_port(PORT_C, n);
    }
}

void I8255::write_control(uint8_t data) {
    if (!(data & 0x80)) {
        // With bit 7 clear, bits 1-3 name a port C bit and bit 0 is its new value: 0x09 sets bit
        // 4, 0x08 clears it.
        const int bit = (data >> 1) & 7;
        uint8_t c = ports[PORT_C].output_latch;
        c = (data & 1) ? c | (1 << bit) : c & ~(1 << bit);
        write_port(PORT_C, c);
        return;
    }
    // A mode-set clears every output latch (and with them port C's status
    // bits); receivers hear each port that changed.
    for (int p = PORT_A; p <= PORT_C; ++p) {
        PpiPort& port = ports[p];
        if (port.output_latch == 0) continue;
        port.output_latch = 0;
        // The 0 sent here already counts as the first write, so a following write of 0 stays
        // silent.
        port.first = false;
        emit_outputs(port.outputs, 0);
    }
    PpiPort& a = ports[PORT_A];
    PpiPort& b = ports[PORT_B];
    // Bit 6 selects mode 2 whatever bit 5 holds. For example, 0x82 puts both groups in mode 0,
    // with A and C as outputs and B as input.
    a.mode = (data & 0x40) ? 2 : (data >> 5) & 1;
    a.input_mask = (a.mode == 2 || (data & 0x10)) ? 0xFF : 0x00;
    b.mode = (data >> 2) & 1;
    b.input_mask = (data & 0x02) ? 0xFF : 0x00;
    // The halves of port C have separate directions, so its mask can be 0x00, 0x0F, 0xF0 or 0xFF.
    ports[PORT_C].input_mask = ((data & 0x08) ? 0xF0 : 0) | ((data & 0x01) ? 0x0F : 0);
    if (a.mode == 0 && b.mode == 0) return;
    uint8_t c = ports[PORT_C].output_latch;
    if (a.mode != 0) c = (c & 0xD7) | 0x80;
    if (b.mode == 1) c = (c | 0x02) & 0xFE;
    write_port(PORT_C, c);
}

void I8255::port_write8(uint32_t address, uint32_t data) {
    const int p = address & 3;
    if (p == 3) write_control(static_cast<uint8_t>(data));
    else write_port(p, static_cast<uint8_t>(data));
}

uint32_t I8255::port_read8(uint32_t address) {
    const int p = address & 3;
    if (p == 3) return 0xFF;
    // Input handshake: a read clears IBF (and INTR when its enable is set).
    const uint8_t c = ports[PORT_C].output_latch;
    if (p == PORT_A && ports[PORT_A].mode != 0) {
        uint8_t n = c & ~0x20;
        if (c & 0x10) n &= ~0x08;
        write_port(PORT_C, n);
    } else if (p == PORT_B && ports[PORT_B].mode == 1) {
        uint8_t n = c & ~0x02;
        if (c & 0x04) n &= ~0x01;
        write_port(PORT_C, n);
    }
    // The mask merges the latches bit by bit: with mask 0xF0, output 0x35 and input 0xA7, the
    // result is 0xA5.
    const PpiPort& port = ports[p];
    return (port.output_latch & ~port.input_mask & 0xFF) | (port.input_latch & port.input_mask);
}

void I8255::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    if (id == I8255_IN_PORT_A || id == I8255_IN_PORT_B) {
        PpiPort& port = ports[id];
        port.input_latch = static_cast<uint8_t>((port.input_latch & ~mask) | (data & mask));
        return;
    }
    if (id != I8255_IN_PORT_C) return;
    const uint8_t old = ports[PORT_C].input_latch;
    auto falling = [&](uint8_t bit) { return (old & bit) && !(data & bit); };
    auto rising = [&](uint8_t bit) { return !(old & bit) && (data & bit); };
    // Read afresh at each use, because a port A handshake step may already have changed the latch
    // before port B's turn.
    auto latch = [&]() { return ports[PORT_C].output_latch; };
    if (ports[PORT_A].mode != 0) {
        // A falling strobe or acknowledge sets the status bit; the rising edge raises the
        // interrupt bit only if its enable is set in the output latch.
        if (mask & 0x10) {
            if (falling(0x10)) write_port(PORT_C, latch() | 0x20);
            else if (rising(0x10) && (latch() & 0x10)) write_port(PORT_C, latch() | 0x08);
        }
        if (mask & 0x40) {
            if (falling(0x40)) write_port(PORT_C, latch() | 0x80);
            else if (rising(0x40) && (latch() & 0x40)) write_port(PORT_C, latch() | 0x08);
        }
    }
    if (ports[PORT_B].mode == 1 && (mask & 0x04)) {
        if (falling(0x04)) write_port(PORT_C, latch() | 0x02);
        else if (rising(0x04) && (latch() & 0x04)) write_port(PORT_C, latch() | 0x01);
    }
    // Stored last, since the edge tests above need the previous levels.
    ports[PORT_C].input_latch = static_cast<uint8_t>((old & ~mask) | (data & mask));
}

uint32_t I8255::get_signal(int32_t id) {
    if (id >= 0 && id < 3) return ports[id].output_latch;
    return 0;
}

bool I8255::save_state(StateWriter& w) {
    w.begin("PPI ");
    for (PpiPort& p : ports) save_fields(w, static_cast<PpiPortSaved&>(p));
    return true;
}

bool I8255::load_state(StateReader& r) {
    if (!r.begin("PPI ")) return false;
    // All three checked before the first changes.
    PpiPortSaved next[3] = {ports[0], ports[1], ports[2]};
    for (PpiPortSaved& p : next)
        if (!load_fields(r, p)) return false;
    // A checking pass reads everything but changes nothing. A real load replaces the saved fields
    // only, keeping the output wiring and sending nothing to receivers.
    if (!r.checking())
        for (int i = 0; i < 3; ++i) static_cast<PpiPortSaved&>(ports[i]) = next[i];
    return true;
}
