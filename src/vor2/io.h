// IO: the Z80's port bus.
//
// IN and OUT put a 16-bit port address on the bus; the low byte picks an entry
// of the read or the write table, and the access goes to the entry's device
// with the low byte replaced by the entry's port value (the upper byte passes
// through).  Reads and writes are mapped apart, so a port can be write-only
// for one device and read-only for another.  Unmapped ports reach the bus
// given at construction (the machine's null device: reads 0xFF, writes
// ignored).
#pragma once

#include <cstdint>

#include "ground/device.h"

struct PortEntry {
    PortBus* device = nullptr;
    uint8_t port_value = 0;
};

class IO : public PortBus, public DEVICE {
public:
    // Every port starts on `unmapped`.
    IO(HostLink* frontend, DeviceList* machine, PortBus& unmapped);

    // Maps first..last, both directions, each port under its own number.
    void map_ports(PortBus* device, uint32_t first, uint32_t last);

    // The port map is wiring: the chunk is empty.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    void port_write8(uint32_t port, uint32_t data) override;
    uint32_t port_read8(uint32_t port) override;

    PortEntry write_ports[256];
    PortEntry read_ports[256];

private:
    static uint32_t forwarded(uint32_t port, const PortEntry& e) { return (port & ~0xFFu) | e.port_value; }
};
