#include "app/rewind.h"

void Rewind::clear() {
    for (Snapshot& s : snapshots) spares.push_back(std::move(s));
    snapshots.clear();
    if (spares.size() > 4) spares.resize(4);
    last_second = -1;
    rewinding = false;
}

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
    const uint64_t oldest = s.frame > horizon ? s.frame - horizon : 0;
    snapshots.push_back(std::move(s));
    size_t total = total_bytes();
    while (snapshots.size() > 1 && (snapshots.front().frame < oldest || total > max_bytes)) {
        total -= snapshots.front().bytes();
        if (spares.size() < 2) spares.push_back(std::move(snapshots.front()));
        snapshots.pop_front();
    }
}

const Rewind::Snapshot* Rewind::step_back(uint64_t now) {
    while (!snapshots.empty() && snapshots.back().frame + frames_per_second > now) {
        if (spares.size() < 2) spares.push_back(std::move(snapshots.back()));
        snapshots.pop_back();
    }
    if (snapshots.empty()) return nullptr;
    last_second = static_cast<int64_t>(snapshots.back().frame / frames_per_second);
    return &snapshots.back();
}

void encode_picture(const uint32_t* pixels, size_t count, std::vector<uint32_t>* out) {
    out->clear();
    size_t i = 0;
    while (i < count) {
        const uint32_t c = pixels[i];
        size_t j = i + 1;
        while (j < count && pixels[j] == c) ++j;
        out->push_back(c);
        out->push_back(static_cast<uint32_t>(j - i));
        i = j;
    }
}

bool decode_picture(const std::vector<uint32_t>& coded, uint32_t* pixels, size_t count) {
    size_t at = 0;
    for (size_t k = 0; k + 1 < coded.size(); k += 2) {
        const size_t n = coded[k + 1];
        if (n > count - at) return false;
        for (size_t i = 0; i < n; ++i) pixels[at + i] = coded[k];
        at += n;
    }
    return at == count;
}
