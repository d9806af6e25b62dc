// RTCIF: the clock chip's port interface.  Port 0xB4 selects one of the 16
// registers, port 0xB5 writes the selected register (low 4 bits); both ports
// read it.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"

// The saved state, named once for the state file and its check.
struct RtcIfSaved {
    uint8_t reg_select = 0;

    template <class Archive>
    void visit(Archive& a) {
        a.field(reg_select);
    }
    const char* validate() const { return nullptr; }
};

class RTCIF : public PortBus, public DEVICE, private RtcIfSaved {
public:
    using DEVICE::DEVICE;
    void port_write8(uint32_t address, uint32_t data) override;
    uint32_t port_read8(uint32_t address) override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    PortBus* rtc = nullptr;
};
