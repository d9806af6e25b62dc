/*
 * Reduces the masked input to one inverted level and passes on changes.
 */
#include "vor2/not_gate.h"
#include "ground/state.h"

void NOT::set_signal(int32_t, uint32_t data, uint32_t mask) {
    const bool next = (data & mask) == 0;
    // Without first, an initial input of 0 would equal the starting level and never be sent.
    if (next != level || first) {
        emit_outputs(outputs, next ? 0xFFFFFFFFu : 0u);
        level = next;
        first = false;
    }
}

bool NOT::save_state(StateWriter& w) {
    w.begin("NOT ");
    save_fields(w, static_cast<NotSaved&>(*this));
    return true;
}

bool NOT::load_state(StateReader& r) { return r.begin("NOT ") && load_fields(r, static_cast<NotSaved&>(*this)); }
