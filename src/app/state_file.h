// The save-state file (".kst"): the machine's chunks, compressed, checked.
//
// Layout, all integers little-endian (docs/save-states.md tells it in full):
//   0   8  magic "KAVTROST"
//   8   4  format version (state_format_version)
//   12  4  header length (40)
//   16  8  machine name, NUL-padded ("VOR2")
//   24  4  number of devices of the machine
//   28  4  main CPU clock in Hz
//   32  4  length of the chunks uncompressed
//   36  4  length of the compressed chunks
//   40  n  the chunks, zlib-compressed
//   40+n 4 CRC-32 of every byte before it
// The chunks: one per device of the machine in list order, then the front
// end's own, each a tag (4 characters), a length (u32) and the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/state.h"

constexpr uint32_t state_format_version = 1;
constexpr size_t state_header_size = 40;
// Refused as damaged beyond this (a machine's state is a few hundred KiB).
constexpr uint32_t state_max_payload = 64u << 20;

struct StateMachineInfo {
    std::string name;  // up to 8 characters
    uint32_t device_count = 0;
    uint32_t cpu_clock = 0;
};

// The file image of payload (the uncompressed chunks); empty when zlib
// fails (out of memory).  A state of a few hundred KiB packs in about a
// millisecond.
// The ranges in `stored` (in order, not overlapping) go into the stream
// uncompressed.
std::vector<uint8_t> pack_state(const std::vector<uint8_t>& payload, const StateMachineInfo& machine,
                                const std::vector<StateWriter::Range>& stored = {});

// Checks and unpacks a file image made for machine; false with the reason
// ("truncated", "not a state file", ...) when it is refused.
bool unpack_state(const uint8_t* bytes, size_t size, const StateMachineInfo& machine, std::vector<uint8_t>* payload,
                  std::string* reason);
