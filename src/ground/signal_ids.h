// Signal ids (the id of set_signal) of the inputs a device receives from a
// device of another folder.  Ids used within one folder are named in the
// header of the device that receives them.
#pragma once

#include <cstdint>

// Z80 (cpu/): interrupt request lines (in the mask, level in data), NMI and
// bus request.
inline constexpr int32_t Z80_IN_IRQ = 101;
inline constexpr int32_t Z80_IN_NMI = 103;
inline constexpr int32_t Z80_IN_BUSREQ = 104;

// YM2203 (sound/): the input bits of its ports A and B, and mute.
inline constexpr int32_t YM2203_IN_PORT_A = 0;
inline constexpr int32_t YM2203_IN_PORT_B = 1;
inline constexpr int32_t YM2203_IN_MUTE = 2;

// DATAREC (tape/): the cassette write data and the motor.
inline constexpr int32_t DATAREC_IN_WRITE = 0;
inline constexpr int32_t DATAREC_IN_MOTOR = 1;
