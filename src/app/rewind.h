// Rewind: the machine's recent past, one state per emulated second.
//
// The front end counts the frames it runs and, at the first frame boundary
// of every emulated second, keeps a state (without cartridge images: a
// cartridge change clears the history) and the picture of that moment,
// run-length coded.  Sixty seconds are kept, at most max_bytes in all; the
// oldest go first.  A reset, a cartridge change and a loaded state file clear
// the history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class Rewind {
public:
    static constexpr int32_t frames_per_second = 60;
    static constexpr int32_t seconds_kept = 60;
    static constexpr size_t max_bytes = size_t{64} << 20;

    struct Snapshot {
        uint64_t frame = 0;             // frames run when it was taken
        std::vector<uint8_t> state;     // the chunks, uncompressed
        std::vector<uint16_t> picture;  // encode_picture
        size_t bytes() const { return state.capacity() + picture.capacity() * sizeof(uint16_t); }
    };

    void clear();
    // True when a snapshot is due after frame `frame` (a new second began).
    bool due(uint64_t frame) const;
    // Keeps a snapshot (taken at frame), dropping what is too old or too much.
    void keep(Snapshot&& s);
    // The snapshot to go back to from frame now: the newest taken at least a
    // second earlier.  Later ones are dropped; nullptr when there is none.
    const Snapshot* step_back(uint64_t now);
    // The newest snapshot taken at or before frame `target`; later ones are
    // dropped.  nullptr when there is none.
    const Snapshot* back_to(uint64_t target);
    // A snapshot to fill (its buffers reused from a dropped one when possible).
    Snapshot take_spare();

    size_t count() const { return snapshots.size(); }
    size_t total_bytes() const;
    const std::deque<Snapshot>& all() const { return snapshots; }

    // Seconds back since the first press of the current run of presses.
    uint64_t origin_frame = 0;
    bool rewinding = false;

private:
    std::deque<Snapshot> snapshots;
    std::vector<Snapshot> spares;
    int64_t last_second = -1;
};

// A picture of 0x00RRGGBB pixels whose channels hold 5-bit intensities
// shifted left by 3 (the VDP's), as 15-bit colours row by row: a row equal to
// the one above it (the picture shows every line twice) costs one word,
// others are stored as they are or as (colour, count) runs, whichever is
// shorter.  Any other picture is kept whole.
void encode_picture(const uint32_t* pixels, int32_t width, int32_t height, std::vector<uint16_t>* out);
// False when the coded picture does not fill exactly width x height pixels.
bool decode_picture(const std::vector<uint16_t>& coded, uint32_t* pixels, int32_t width, int32_t height);
