// I8255: the programmable peripheral interface on ports 0xA8-0xAB.
//
// Port A (0xA8) drives the primary slot register; port B (0xA9) reads the
// keyboard column bits; port C (0xAA) selects the keyboard row (bits 0-3) and
// drives the cassette motor (bit 4, active low), the cassette write bit (5)
// and the key click (7); 0xAB is the control port (mode set, or bit set/reset
// of port C).  Modes 1 and 2 with their port C handshake bits are modelled,
// though the machine's software uses mode 0.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"

// Signal ids: the input bits of ports A and B, and port C's input lines
// with the handshake edges of modes 1 and 2.
constexpr int32_t I8255_IN_PORT_A = 0;
constexpr int32_t I8255_IN_PORT_B = 1;
constexpr int32_t I8255_IN_PORT_C = 2;

// A port's saved state, named once for the state file and its check.
struct PpiPortSaved {
    uint8_t output_latch = 0;
    uint8_t input_latch = 0;
    uint8_t input_mask = 0;  // set bits read input_latch, clear ones output_latch
    uint8_t mode = 0;
    bool first = false;  // send the next write even if unchanged

    template <class Archive>
    void visit(Archive& a) {
        a.field(output_latch);
        a.field(input_latch);
        a.field(input_mask);
        a.field(mode);
        a.field(first);
    }
    const char* validate() const { return mode > 2 ? "port mode out of range" : nullptr; }
};

struct PpiPort : PpiPortSaved {
    OutputList outputs;
};

class I8255 : public PortBus, public DEVICE {
public:
    enum { PORT_A = 0, PORT_B = 1, PORT_C = 2 };

    using DEVICE::DEVICE;
    void reset_device() override;
    void port_write8(uint32_t address, uint32_t data) override;
    uint32_t port_read8(uint32_t address) override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    // The output latch of port A, B or C (id 0-2).
    uint32_t get_signal(int32_t id);
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    PpiPort ports[3];

private:
    void write_port(int p, uint8_t data);
    void write_control(uint8_t data);
};
