/*
 * Keeps a time-ordered history of snapshots and the picture coding they use. A caller asks due,
 * fills a snapshot from take_spare and hands it to keep, which trims the old end; step_back and
 * back_to trim the new end instead. Dropped snapshots partly move to a small spare list so their
 * buffers can be used again.
 */
#include "app/rewind.h"

#include <algorithm>

void Rewind::clear() {
    for (Snapshot& s : snapshots) spares.push_back(std::move(s));
    snapshots.clear();
    if (spares.size() > 4) spares.resize(4);
    last_second = -1;
    rewinding = false;
}

// Tests for a different second, not a later one, so it also works after going back. Frame 125 is
// in second 2; after clear the stored -1 matches no frame's second.
bool Rewind::due(uint64_t frame) const { return static_cast<int64_t>(frame / frames_per_second) != last_second; }

size_t Rewind::total_bytes() const {
    size_t n = 0;
    for (const Snapshot& s : snapshots) n += s.bytes();
    return n;
}

Rewind::Snapshot Rewind::take_spare() {
    if (spares.empty()) return {};
    Snapshot s = std::move(spares.back());
    spares.pop_back();
    s.state.clear();
    s.picture.clear();
    return s;
}

void Rewind::keep(Snapshot&& s) {
    last_second = static_cast<int64_t>(s.frame / frames_per_second);
    // A second run forward ends a run of presses.
    rewinding = false;
    const uint64_t horizon = uint64_t{seconds_kept} * frames_per_second;
    // Clamped at 0 because the frames are unsigned. At frame 5000 the horizon is 3600, so
    // snapshots before frame 1400 go.
    const uint64_t oldest = s.frame > horizon ? s.frame - horizon : 0;
    snapshots.push_back(std::move(s));
    size_t total = total_bytes();
    // The newest snapshot stays even if it alone exceeds max_bytes.
    while (snapshots.size() > 1 && (snapshots.front().frame < oldest || total > max_bytes)) {
        // Subtracted before the move below, which may take the buffers whose capacity is being
        // counted.
        total -= snapshots.front().bytes();
        if (spares.size() < 2) spares.push_back(std::move(snapshots.front()));
        snapshots.pop_front();
    }
}

const Rewind::Snapshot* Rewind::step_back(uint64_t now) {
    // Below 60 the subtraction would wrap. With now at 150 the target is 90: of snapshots at 0, 60
    // and 120 the last is dropped and the one at 60 returned, which also stays in the history.
    if (now >= frames_per_second) return back_to(now - frames_per_second);
    while (!snapshots.empty()) {  // none is a second old
        if (spares.size() < 2) spares.push_back(std::move(snapshots.back()));
        snapshots.pop_back();
    }
    return nullptr;
}

const Rewind::Snapshot* Rewind::back_to(uint64_t target) {
    while (!snapshots.empty() && snapshots.back().frame > target) {
        if (spares.size() < 2) spares.push_back(std::move(snapshots.back()));
        snapshots.pop_back();
    }
    if (snapshots.empty()) return nullptr;
    last_second = static_cast<int64_t>(snapshots.back().frame / frames_per_second);
    return &snapshots.back();
}

namespace {

enum : uint16_t { whole_picture = 0, coded_rows = 1 };
enum : uint16_t { row_repeat = 0, row_plain = 1, row_runs = 2 };

// The bits to15 drops: the top byte and the low three of each channel. If any is set, from15 could
// not restore the pixel.
constexpr uint32_t channel_low_bits = 0xFF070707;

uint16_t to15(uint32_t p) { return static_cast<uint16_t>((p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F)); }
uint32_t from15(uint16_t c) { return (c & 0x7C00u) << 9 | (c & 0x03E0u) << 6 | (c & 0x001Fu) << 3; }

}  // namespace

void encode_picture(const uint32_t* pixels, int32_t width, int32_t height, std::vector<uint16_t>* out) {
    // Coded rows first, in one pass over the pixels; a pixel that 15 bits
    // cannot hold has the picture kept whole instead.
    out->clear();
    out->push_back(coded_rows);
    uint32_t low_bits = 0;
    std::vector<uint16_t> runs;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y) * width;
        if (y >= 1 && std::equal(row, row + width, row - width)) {
            out->push_back(row_repeat);
            continue;
        }
        runs.clear();
        for (int32_t x = 0; x < width;) {
            int32_t n = 1;
            while (x + n < width && row[x + n] == row[x]) ++n;
            // One pixel per run is enough, and repeated rows can be skipped, since equal pixels
            // add no new bits.
            low_bits |= row[x];
            runs.push_back(to15(row[x]));
            runs.push_back(static_cast<uint16_t>(n));
            x += n;
        }
        // A run costs two words. At width 256, 127 runs take 254 words plus kind and count, 256 in
        // all against 257 for a plain row; 128 runs are stored plain.
        if (runs.size() < static_cast<size_t>(width)) {
            out->push_back(row_runs);
            out->push_back(static_cast<uint16_t>(runs.size() / 2));
            out->insert(out->end(), runs.begin(), runs.end());
        } else {
            out->push_back(row_plain);
            for (int32_t x = 0; x < width; ++x) out->push_back(to15(row[x]));
        }
    }
    if ((low_bits & channel_low_bits) == 0) return;
    const size_t count = static_cast<size_t>(width) * height;
    out->clear();
    out->push_back(whole_picture);
    for (size_t i = 0; i < count; ++i) {
        out->push_back(static_cast<uint16_t>(pixels[i]));
        out->push_back(static_cast<uint16_t>(pixels[i] >> 16));
    }
}

// Lengths are checked before each read, but pixels may be partly overwritten when it returns
// false.
bool decode_picture(const std::vector<uint16_t>& coded, uint32_t* pixels, int32_t width, int32_t height) {
    const size_t count = static_cast<size_t>(width) * height;
    if (coded.empty()) return false;
    if (coded[0] == whole_picture) {
        if (coded.size() != 1 + 2 * count) return false;
        for (size_t i = 0; i < count; ++i) pixels[i] = coded[1 + 2 * i] | static_cast<uint32_t>(coded[2 + 2 * i]) << 16;
        return true;
    }
    size_t at = 1;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * width;
        if (at >= coded.size()) return false;
        const uint16_t kind = coded[at++];
        if (kind == row_repeat) {
            if (y < 1) return false;
            std::copy(row - width, row, row);
        } else if (kind == row_plain) {
            if (coded.size() - at < static_cast<size_t>(width)) return false;
            for (int32_t x = 0; x < width; ++x) row[x] = from15(coded[at++]);
        } else if (kind == row_runs) {
            if (at >= coded.size()) return false;
            const size_t n = coded[at++];
            if (coded.size() - at < 2 * n) return false;
            int32_t x = 0;
            for (size_t k = 0; k < n; ++k) {
                const uint32_t c = from15(coded[at++]);
                const int32_t len = coded[at++];
                // Keeps a run from writing past its row; the check after the loop rejects runs
                // that fall short.
                if (len > width - x) return false;
                std::fill_n(row + x, len, c);
                x += len;
            }
            if (x != width) return false;
        } else {
            return false;
        }
    }
    // Words left over after the last row also make the picture invalid.
    return at == coded.size();
}
