/*
 * Forwards port accesses to the device behind rtc, which must be connected first: even ports latch
 * a register number that odd-port writes and all reads then use.
 */
#include "vor2/rtcif.h"
#include "ground/state.h"

void RTCIF::port_write8(uint32_t address, uint32_t data) {
    if (address & 1) rtc->port_write8(reg_select, data & 15);
    else reg_select = data & 15;
}

uint32_t RTCIF::port_read8(uint32_t) { return rtc->port_read8(reg_select); }

bool RTCIF::save_state(StateWriter& w) {
    w.begin("RTCI");
    save_fields(w, static_cast<RtcIfSaved&>(*this));
    return true;
}

bool RTCIF::load_state(StateReader& r) { return r.begin("RTCI") && load_fields(r, static_cast<RtcIfSaved&>(*this)); }
