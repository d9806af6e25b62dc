/*
 * Sends the inverse of the masked input bits, where a single set bit is enough for 0; level and
 * first are saved, so a restored gate knows what it last sent.
 */
#include "vor2/not_gate.h"
#include "ground/state.h"

void NOT::set_signal(int32_t, uint32_t data, uint32_t mask) {
    const bool next = (data & mask) == 0;
    if (next != level || first) {
        emit_outputs(outputs, next ? 0xFFFFFFFFu : 0u);
        level = next;
        first = false;
    }
}

bool NOT::save_state(StateWriter& w) {
    w.begin("NOT ");
    w.put_bool(level);
    w.put_bool(first);
    return true;
}

bool NOT::load_state(StateReader& r) {
    if (!r.begin("NOT ")) return false;
    const bool l = r.get_bool(), f = r.get_bool();
    if (!r.ok() || r.checking()) return r.ok();
    level = l;
    first = f;
    return true;
}
