// NOT: a one-input inverter.  In this machine it turns PPI port C bit 4 (the
// active-low cassette motor control) into the data recorder's motor-on input.
// It sends on its very first input whatever the level, then only on changes:
// an input bit 0 sends all ones, a 1 sends 0.
#pragma once

#include "ground/device.h"

// Signal id of the gate's one input (the id is not examined).
constexpr int32_t NOT_IN_INPUT = 0;

// The saved state, named once for the state file and its check.
struct NotSaved {
    bool level = true;
    bool first = true;

    template <class Archive>
    void visit(Archive& a) {
        a.field(level);
        a.field(first);
    }
    const char* validate() const { return nullptr; }
};

class NOT : public DEVICE, public NotSaved {
public:
    using DEVICE::DEVICE;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    OutputList outputs;
};
