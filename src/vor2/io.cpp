/*
 * Routes port accesses to devices through two 256-entry tables, one for writes and one for reads,
 * indexed by the low byte of the port. The constructor points every entry at the list's first
 * device; map_ports or a direct table assignment then replaces entries, so wiring comes after
 * construction. The macros generate the access methods, which differ in width, in whether they
 * report a wait, and in the device method they call.
 */
#include "vor2/io.h"
#include "ground/state.h"

IO::IO(HostLink* frontend_, DeviceList* machine_) : DEVICE(frontend_, machine_) {
    // The device list must already hold its first device, since list_head is copied into all 256
    // entries of both tables.
    for (int p = 0; p < 256; ++p) {
        write_ports[p] = read_ports[p] = PortEntry{machine->list_head, static_cast<uint8_t>(p), 0};
    }
}

void IO::map_ports(DEVICE* device, uint32_t first, uint32_t last) {
    for (uint32_t p = first; p <= last; ++p) {
        // Only the low byte counts, so 0x1A8 maps entry 0xA8. An entry's wait is left as it was.
        const uint8_t i = p & 0xFF;
        write_ports[i].device = read_ports[i].device = device;
        write_ports[i].port_value = read_ports[i].port_value = i;
        // With last at 0xFFFFFFFF, ++p would wrap to 0 and the loop would never end.
        if (p == 0xFFFFFFFFu) break;
    }
}

// Each member: look the low byte up in the table of its direction, pass the
// access on under the entry's port value, keep the upper byte.
#define KAVTRO_IO_WRITE(NAME, TARGET, DMASK)               \
    void IO::NAME(uint32_t port, uint32_t data) {          \
        const PortEntry& e = write_ports[port & 0xFF];     \
        e.device->TARGET(forwarded(port, e), data& DMASK); \
    }
#define KAVTRO_IO_READ(NAME, TARGET, RMASK)                  \
    uint32_t IO::NAME(uint32_t port) {                       \
        const PortEntry& e = read_ports[port & 0xFF];        \
        return e.device->TARGET(forwarded(port, e)) & RMASK; \
    }
// The wait is stored before the device is called, and the call goes to the plain, untimed method.
#define KAVTRO_IO_WRITE_TIMED(NAME, TARGET, DMASK)               \
    void IO::NAME(uint32_t port, uint32_t data, int32_t* wait) { \
        const PortEntry& e = write_ports[port & 0xFF];           \
        *wait = e.wait;                                          \
        e.device->TARGET(forwarded(port, e), data& DMASK);       \
    }
#define KAVTRO_IO_READ_TIMED(NAME, TARGET, RMASK)            \
    uint32_t IO::NAME(uint32_t port, int32_t* wait) {        \
        const PortEntry& e = read_ports[port & 0xFF];        \
        *wait = e.wait;                                      \
        return e.device->TARGET(forwarded(port, e)) & RMASK; \
    }

// A 16- or 32-bit access uses the one entry of its low byte and is passed on whole, not split over
// neighbouring ports.
KAVTRO_IO_WRITE(port_write8, port_write8, 0xFFu)
KAVTRO_IO_READ(port_read8, port_read8, 0xFFu)
KAVTRO_IO_WRITE(port_write16, port_write16, 0xFFFFu)
KAVTRO_IO_READ(port_read16, port_read16, 0xFFFFu)
KAVTRO_IO_WRITE(port_write32, port_write32, 0xFFFFFFFFu)
KAVTRO_IO_READ(port_read32, port_read32, 0xFFFFFFFFu)
KAVTRO_IO_WRITE_TIMED(port_write8_timed, port_write8, 0xFFu)
KAVTRO_IO_READ_TIMED(port_read8_timed, port_read8, 0xFFu)
KAVTRO_IO_WRITE_TIMED(port_write16_timed, port_write16, 0xFFFFu)
KAVTRO_IO_READ_TIMED(port_read16_timed, port_read16, 0xFFFFu)
KAVTRO_IO_WRITE_TIMED(port_write32_timed, port_write32, 0xFFFFFFFFu)
KAVTRO_IO_READ_TIMED(port_read32_timed, port_read32, 0xFFFFFFFFu)
KAVTRO_IO_WRITE(dma_port_write8, dma_port_write8, 0xFFu)
KAVTRO_IO_READ(dma_port_read8, dma_port_read8, 0xFFu)
KAVTRO_IO_WRITE(dma_port_write16, dma_port_write16, 0xFFFFu)
KAVTRO_IO_READ(dma_port_read16, dma_port_read16, 0xFFFFu)
KAVTRO_IO_WRITE(dma_port_write32, dma_port_write32, 0xFFFFFFFFu)
KAVTRO_IO_READ(dma_port_read32, dma_port_read32, 0xFFFFFFFFu)

bool IO::save_state(StateWriter& w) {
    w.begin("IO  ");
    return true;
}

bool IO::load_state(StateReader& r) { return r.begin("IO  "); }
