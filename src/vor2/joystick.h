// JOYSTICK: the two joystick ports, read through the sound chip's port A.
//
// Bit 6 of the sound chip's port B selects the joystick; its up, down, left,
// right and two buttons go to port A bits 0-5, 0 when active, and bit 6 reads
// 1.  Bit 7 of port A is the cassette input and is left alone.  The lines are
// sent at every frame and at once when the selection changes.
#pragma once

#include <cstdint>

#include "ground/device.h"
#include "ground/scheduler.h"

// Signal id of the port select bit from the sound chip's port B.
constexpr int32_t JOYSTICK_IN_PORT_SELECT = 0;

class JOYSTICK : public DEVICE {
public:
    JOYSTICK(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void on_frame() override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // Port A bits 0-6 of the sound chip: the selected joystick's lines.
    OutputList outputs;
    const uint32_t* joys = nullptr;
    int port = 0;

private:
    void send_lines();

    Scheduler& scheduler;
};
