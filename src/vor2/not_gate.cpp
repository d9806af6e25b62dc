#include "vor2/not_gate.h"

void NOT::set_signal(int32_t, uint32_t data, uint32_t mask) {
    const bool next = (data & mask) == 0;
    if (next != level || first) {
        emit_outputs(outputs, next ? 0xFFFFFFFFu : 0u);
        level = next;
        first = false;
    }
}
