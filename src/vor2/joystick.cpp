/*
 * Turns the host's joystick bits into active-low lines for whichever port is selected. init_device
 * must run first, as it sets the pointer that send_lines reads.
 */
#include "vor2/joystick.h"

#include "ground/host_link.h"
#include "ground/state.h"

void JOYSTICK::init_device() {
    joys = frontend->joy_state;
    port = 0;
    scheduler.want_frame_events(this);
}

void JOYSTICK::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    if (id != JOYSTICK_IN_PORT_SELECT) return;
    const int sel = (data & mask) ? 1 : 0;
    if (sel != port) {
        port = sel;
        send_lines();
    }
}

void JOYSTICK::on_frame() { send_lines(); }

// Inverting after the mask leaves bit 6 high: host bits 0x01 give 0x7E in the low seven bits.
void JOYSTICK::send_lines() { emit_outputs(outputs, ~(joys[port] & 0x3F)); }

bool JOYSTICK::save_state(StateWriter& w) {
    w.begin("JOY ");
    w.put<uint8_t>(static_cast<uint8_t>(port));
    return true;
}

bool JOYSTICK::load_state(StateReader& r) {
    if (!r.begin("JOY ")) return false;
    const auto p = r.get<uint8_t>();
    if (p > 1) return r.fail("joystick port out of range");
    if (!r.ok() || r.checking()) return r.ok();
    // The lines are not resent here; the next frame does that.
    port = p;
    return true;
}
