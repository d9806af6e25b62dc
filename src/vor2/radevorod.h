// RADEVOROD: the Radevo Rod measuring peripheral on ports 0x00-0x01.
//
// Port 0 write: bits 7 and 6 are two digital outputs (active low, shown on
// the status line and read back through port 1), bit 4 triggers a conversion
// on its rising edge, bits 3-2 select one of four channels (bit 3 the low
// bit), bit 0 is the shift clock.  Port 0 read gives the serial result: idle,
// a start bit 0, then the 8-bit value from bit 7 down, in bit 0.  The values
// of channels 0-2 come from "SENSOR.BIN" in the program directory, re-read at
// most once per host second; channel 3 reads 255.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "vor2/host_clock.h"

// The saved state, named once for the state file and its check.
struct RadevoRodSaved {
    uint8_t control = 0xFF;
    uint8_t sample = 0;
    uint8_t bit_count = 0;
    uint8_t channel_values[4] = {11, 22, 33, 255};

    template <class Archive>
    void visit(Archive& a) {
        a.field(control);
        a.field(sample);
        a.field(bit_count);
        a.field(channel_values);
    }
    // A conversion sends 12 bits.
    const char* validate() const { return bit_count > 12 ? "conversion step out of range" : nullptr; }
};

class RADEVOROD : public PortBus, public DEVICE, public RadevoRodSaved {
public:
    static constexpr const char* file_name = "SENSOR.BIN";

    using DEVICE::DEVICE;
    void port_write8(uint32_t address, uint32_t data) override;
    uint32_t port_read8(uint32_t address) override;
    // The sensor values are re-read from the file; the conversion in
    // progress is saved.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // Where the host's local time comes from (replaceable for tests).
    HostTimeSource time_source = local_host_time;

    ClockTime last_read_time;
    bool read_once = false;  // last_read_time holds a time

private:
    uint8_t channel_value(int channel);
};
