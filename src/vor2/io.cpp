#include "vor2/io.h"
#include "ground/state.h"

IO::IO(HostLink* frontend_, DeviceList* machine_, PortBus& unmapped) : DEVICE(frontend_, machine_) {
    for (int p = 0; p < 256; ++p) write_ports[p] = read_ports[p] = PortEntry{&unmapped, static_cast<uint8_t>(p)};
}

void IO::map_ports(PortBus* device, uint32_t first, uint32_t last) {
    for (uint32_t p = first; p <= last; ++p) {
        const uint8_t i = p & 0xFF;
        write_ports[i].device = read_ports[i].device = device;
        write_ports[i].port_value = read_ports[i].port_value = i;
        if (p == 0xFFFFFFFFu) break;
    }
}

// Look the low byte up in the table of its direction, pass the access on
// under the entry's port value, keep the upper byte.
void IO::port_write8(uint32_t port, uint32_t data) {
    const PortEntry& e = write_ports[port & 0xFF];
    e.device->port_write8(forwarded(port, e), data & 0xFF);
}

uint32_t IO::port_read8(uint32_t port) {
    const PortEntry& e = read_ports[port & 0xFF];
    return e.device->port_read8(forwarded(port, e)) & 0xFF;
}

bool IO::save_state(StateWriter& w) {
    w.begin("IO  ");
    return true;
}

bool IO::load_state(StateReader& r) { return r.begin("IO  "); }
