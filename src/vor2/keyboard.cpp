/*
 * Both set_signal and on_frame end in send_row, which turns the stored row and the key table into
 * one active-low column byte.
 */
#include "vor2/keyboard.h"

#include "ground/host_link.h"
#include "ground/state.h"

void KEYBOARD::init_device() {
    keys = frontend->key_matrix;
    row = 0;
    stop_held = false;
    scheduler.want_frame_events(this);
}

void KEYBOARD::set_signal(int32_t, uint32_t data, uint32_t mask) {
    const uint32_t selected = data & mask;
    if (selected != row) {
        row = static_cast<uint8_t>(selected);
        send_row();
    }
}

void KEYBOARD::on_frame() {
    const bool pressed = key_down(stop_key);
    // The edge test gives one pulse per press: held for three frames, STOP sends on the first
    // only, since stop_held is updated after the test.
    if (pressed && !stop_held) emit_outputs(stop_outputs, 1);
    stop_held = pressed;
    send_row();
}

void KEYBOARD::send_row() {
    uint32_t bits = 0;
    if (row <= 10) {
        for (int c = 0; c < 8; ++c)
            if (key_down(key_position(row, c))) bits |= 1u << c;
    }
    emit_outputs(column_outputs, ~bits);
}

bool KEYBOARD::save_state(StateWriter& w) {
    w.begin("KEYB");
    w.put(row);
    w.put_bool(stop_held);
    return true;
}

bool KEYBOARD::load_state(StateReader& r) {
    if (!r.begin("KEYB")) return false;
    const auto rw = r.get<uint8_t>();
    const bool stop = r.get_bool();
    if (rw > 15) return r.fail("row out of range");
    // A failed or check-only load leaves here, before row and stop_held are touched.
    if (!r.ok() || r.checking()) return r.ok();
    row = rw;
    stop_held = stop;
    return true;
}
