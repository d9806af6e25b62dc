#include "app/state_file.h"

#include <zlib.h>

#include <cstring>

#include "ground/state.h"

namespace {

constexpr char state_magic[8] = {'K', 'A', 'V', 'T', 'R', 'O', 'S', 'T'};

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> pack_state(const std::vector<uint8_t>& payload, const StateMachineInfo& machine,
                                const std::vector<StateWriter::Range>& stored) {
    // Each change between packed and stored ends a block: a few bytes more.
    uLongf packed = compressBound(static_cast<uLong>(payload.size())) + 64 * (stored.size() + 1);
    std::vector<uint8_t> file(state_header_size + packed + 4);
    std::memcpy(file.data(), state_magic, 8);
    put32(file, 8, state_format_version);
    put32(file, 12, state_header_size);
    std::memcpy(file.data() + 16, machine.name.data(), std::min<size_t>(machine.name.size(), 8));
    put32(file, 24, machine.device_count);
    put32(file, 28, machine.cpu_clock);
    put32(file, 32, static_cast<uint32_t>(payload.size()));
    // Runs only (Z_RLE): video RAM and RAM are mostly runs of one byte, and
    // data that does not shrink passes at a few times the speed of a search
    // for longer matches.  Level 0 copies the stored ranges.
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return {};
    z.next_out = file.data() + state_header_size;
    z.avail_out = static_cast<uInt>(packed);
    bool ok = true;
    size_t at = 0;
    int level = 1;
    auto feed = [&](size_t end, int next_level) {
        if (!ok || end <= at) return;
        if (next_level != level) {
            ok = deflateParams(&z, next_level, Z_RLE) == Z_OK;
            level = next_level;
        }
        z.next_in = const_cast<Bytef*>(payload.data() + at);
        z.avail_in = static_cast<uInt>(end - at);
        ok = ok && deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
        at = end;
    };
    for (const StateWriter::Range& r : stored) {
        if (r.at < at || r.size > payload.size() - r.at) {
            ok = false;
            break;
        }
        feed(r.at, 1);
        feed(r.at + r.size, 0);
    }
    feed(payload.size(), 1);
    z.avail_in = 0;
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    packed = z.total_out;
    deflateEnd(&z);
    if (!ok) return {};
    put32(file, 36, static_cast<uint32_t>(packed));
    file.resize(state_header_size + packed + 4);
    put32(file, state_header_size + packed, state_crc32(file.data(), state_header_size + packed));
    return file;
}

bool unpack_state(const uint8_t* bytes, size_t size, const StateMachineInfo& machine, std::vector<uint8_t>* payload,
                  std::string* reason) {
    if (size == 0) {
        *reason = "empty file";
        return false;
    }
    if (size < 12 || std::memcmp(bytes, state_magic, 8) != 0) {
        *reason = "not a state file";
        return false;
    }
    const uint32_t version = get32(bytes + 8);
    if (version != state_format_version) {
        *reason = "format version " + std::to_string(version) + ", this program reads version " +
                  std::to_string(state_format_version);
        return false;
    }
    if (size < state_header_size + 4) {
        *reason = "truncated";
        return false;
    }
    const uint32_t packed = get32(bytes + 36);
    if (get32(bytes + 12) != state_header_size) {
        *reason = "damaged (bad header)";
        return false;
    }
    if (size < state_header_size + packed + 4) {
        *reason = "truncated";
        return false;
    }
    if (size > state_header_size + packed + 4) {
        *reason = "damaged (data after the end)";
        return false;
    }
    if (state_crc32(bytes, state_header_size + packed) != get32(bytes + state_header_size + packed)) {
        *reason = "damaged (checksum mismatch)";
        return false;
    }
    char name[8] = {};
    std::memcpy(name, machine.name.data(), std::min<size_t>(machine.name.size(), 8));
    if (std::memcmp(bytes + 16, name, 8) != 0 || get32(bytes + 24) != machine.device_count ||
        get32(bytes + 28) != machine.cpu_clock) {
        *reason = "made by another machine configuration";
        return false;
    }
    const uint32_t length = get32(bytes + 32);
    if (length > state_max_payload) {
        *reason = "damaged (too large)";
        return false;
    }
    payload->resize(length);
    uLongf got = length;
    if (uncompress(payload->data(), &got, bytes + state_header_size, packed) != Z_OK || got != length) {
        *reason = "damaged (cannot decompress)";
        return false;
    }
    return true;
}
