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

#include "ground/data_file.h"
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

// The file image of a state: its header, the compressed chunks and the
// checksum in bytes, and the file in order in parts, which point into bytes
// and at the writer's stored ranges (referenced or in its data).
struct PackedState {
    std::vector<uint8_t> bytes;
    std::vector<DataSpan> parts;
};

// Packs the state in w; false when zlib fails (out of memory).  The stored
// ranges go into the stream uncompressed, without being copied.  A state of
// a few hundred KiB packs in about a millisecond.
bool pack_state(const StateWriter& w, const StateMachineInfo& machine, PackedState* out);

// The file image of payload (the uncompressed chunks) in one piece; empty
// when zlib fails.  The ranges in `stored` (in order, not overlapping, in
// payload) go into the stream uncompressed.
std::vector<uint8_t> pack_state(const std::vector<uint8_t>& payload, const StateMachineInfo& machine,
                                const std::vector<StateWriter::Range>& stored = {});

// Checks and unpacks a file image made for machine into the first
// *payload_size bytes of payload (grown when too short, never shrunk, so
// that a buffer is reused); false with the reason ("truncated", "not a
// state file", ...) when it is refused.
bool unpack_state(const uint8_t* bytes, size_t size, const StateMachineInfo& machine, std::vector<uint8_t>* payload,
                  size_t* payload_size, std::string* reason);
