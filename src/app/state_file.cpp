/*
 * Turns the machine's chunks into a compressed, checksummed file image and back. Packing frames
 * zlib's raw deflate output by hand, so that stored ranges can be spliced in by pointer; the file
 * is then the list of parts, in order. The vector form of pack_state joins those parts into one
 * buffer. unpack_state checks the header, lengths and CRC before it touches the payload, then
 * inflates and compares the Adler-32.
 */
#include "app/state_file.h"

#include <zlib.h>

#include <cstring>

#include "ground/state.h"

namespace {

constexpr char state_magic[8] = {'K', 'A', 'V', 'T', 'R', 'O', 'S', 'T'};

// Writes byte by byte, so the host's byte order does not matter; v must already reach at + 4.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// The top byte is cast first because shifting a value of 0x80 or more by 24 would overflow an int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// The parts point into out->bytes and into w's data, so neither may be resized or freed while the
// parts are in use.
bool pack_state(const StateWriter& w, const StateMachineInfo& machine, PackedState* out) {
    const size_t payload_size = w.size();
    size_t blocks = 0;  // stored blocks of at most 65535 bytes
    // Rounds up: 65535 bytes make one block, 65536 make two, and an empty range makes none.
    for (const StateWriter::Range& r : w.stored) blocks += (r.size + 65534) / 65535;
    // Each change between packed and stored ends a block: a few bytes more.
    const size_t bound = compressBound(static_cast<uLong>(w.data.size())) + 64 * (w.stored.size() + 1);
    std::vector<uint8_t>& file = out->bytes;
    // Sized once for the worst case, because growing later would move the bytes that parts point
    // to. Beyond the header and the bound there are 2 bytes of zlib header, 5 per stored block,
    // and 8 for the Adler-32 and CRC-32.
    file.resize(state_header_size + 2 + bound + 5 * blocks + 8);
    out->parts.clear();
    std::memcpy(file.data(), state_magic, 8);
    put32(file, 8, state_format_version);
    put32(file, 12, state_header_size);
    std::memset(file.data() + 16, 0, 8);
    std::memcpy(file.data() + 16, machine.name.data(), std::min<size_t>(machine.name.size(), 8));
    put32(file, 24, machine.device_count);
    put32(file, 28, machine.cpu_clock);
    put32(file, 32, static_cast<uint32_t>(payload_size));
    // The zlib stream: its header (a 32 KiB window, fastest level), raw
    // deflate blocks, the Adler-32 of the chunks.  Runs only (Z_RLE): video
    // RAM and RAM are mostly runs of one byte, and data that does not shrink
    // passes at a few times the speed of a search for longer matches.  A
    // stored range is written here as stored blocks that point at its bytes;
    // a full flush before it aligns the stream and keeps the packed data
    // after it from referring back across it.
    file[state_header_size] = 0x78;
    file[state_header_size + 1] = 0x01;
    size_t piece = 0;  // where the part of file being filled began
    size_t pos = state_header_size + 2;
    auto end_piece = [&] {
        if (pos > piece) out->parts.push_back({file.data() + piece, pos - piece});
        piece = pos;
    };
    size_t outside = 0;  // stream bytes in the parts that point elsewhere
    auto external = [&](const uint8_t* bytes, size_t n) {
        // What file holds so far has to be listed first, or the parts would be out of order.
        end_piece();
        out->parts.push_back({bytes, n});
        outside += n;
    };
    z_stream z{};
    // The negative window size asks for raw deflate, without zlib's own header and checksum.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return false;
    bool ok = true, fed = false;
    uint32_t adler = 1;
    auto deflate_to = [&](int flush) {
        z.next_out = file.data() + pos;
        z.avail_out = static_cast<uInt>(file.size() - pos);
        const int got = deflate(&z, flush);
        // A full output buffer counts as failure before the finish, since zlib may then still hold
        // output back.
        ok = ok && (flush == Z_FINISH ? got == Z_STREAM_END : got == Z_OK && z.avail_out > 0) && z.avail_in == 0;
        pos = static_cast<size_t>(z.next_out - file.data());
    };
    auto pack = [&](const uint8_t* bytes, size_t n) {
        // Empty input is skipped because zlib can answer a call with nothing to do with
        // Z_BUF_ERROR, which deflate_to takes as failure.
        if (!ok || n == 0) return;
        adler = state_adler32(bytes, n, adler);
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = static_cast<uInt>(n);
        deflate_to(Z_NO_FLUSH);
        fed = true;
    };
    size_t at = 0, in_data = 0;  // offsets in the state and in w.data
    for (const StateWriter::Range& r : w.stored) {
        // Ranges must be in order, must not overlap, must end inside the state, and must have
        // enough packed data before them.
        if (r.at < at || r.size > payload_size - r.at || r.at - at > w.data.size() - in_data) {
            ok = false;
            break;
        }
        pack(w.data.data() + in_data, r.at - at);
        in_data += r.at - at;
        at = r.at;
        if (r.size == 0) continue;
        // Flushes only if something was packed since the last flush; between two adjacent ranges a
        // second flush would have nothing to do and could fail.
        if (fed) deflate_to(Z_FULL_FLUSH);
        fed = false;
        const uint8_t* bytes = r.bytes ? r.bytes : w.data.data() + in_data;
        // Only a range lying in w.data uses up that data; at moves on in both cases.
        if (!r.bytes) in_data += r.size;
        at += r.size;
        adler = state_adler32(bytes, r.size, adler);
        // A range of 70000 bytes becomes blocks of 65535 and 4465.
        for (size_t done = 0; ok && done < r.size; done += 65535) {
            const auto n = static_cast<uint16_t>(std::min<size_t>(r.size - done, 65535));
            // A stored block's head is a zero byte (not the last block), the length and its
            // complement, low bytes first: 4465 (0x1171) gives 00 71 11 8E EE.
            const uint8_t head[5] = {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                     static_cast<uint8_t>(~n >> 8)};
            std::memcpy(file.data() + pos, head, 5);
            pos += 5;
            external(bytes + done, n);
        }
    }
    if (ok && w.data.size() - in_data != payload_size - at) ok = false;
    pack(w.data.data() + in_data, w.data.size() - in_data);
    z.avail_in = 0;
    if (ok) deflate_to(Z_FINISH);
    deflateEnd(&z);
    if (!ok) return false;
    // Unlike the header fields, zlib's checksum goes high byte first.
    for (int i = 3; i >= 0; --i) file[pos++] = static_cast<uint8_t>(adler >> (8 * i));
    // pos counts only the bytes inside file; outside adds those that parts borrow from elsewhere.
    const size_t packed = pos - state_header_size + outside;
    // Written before the CRC is taken, as the CRC covers the header too; end_piece then lists the
    // tail so that the loop sees it.
    put32(file, 36, static_cast<uint32_t>(packed));
    end_piece();
    uint32_t crc = 0;
    for (const DataSpan& s : out->parts) crc = state_crc32(s.data, s.size, crc);
    put32(file, pos, crc);
    pos += 4;
    end_piece();
    return true;
}

std::vector<uint8_t> pack_state(const std::vector<uint8_t>& payload, const StateMachineInfo& machine,
                                const std::vector<StateWriter::Range>& stored) {
    StateWriter w;
    w.data = payload;
    // A null pointer tells the packer that the range's bytes lie in w.data.
    for (const StateWriter::Range& r : stored) w.stored.push_back({r.at, r.size, nullptr});
    PackedState packed;
    if (!pack_state(w, machine, &packed)) return {};
    std::vector<uint8_t> file;
    for (const DataSpan& s : packed.parts) file.insert(file.end(), s.data, s.data + s.size);
    return file;
}

bool unpack_state(const uint8_t* bytes, size_t size, const StateMachineInfo& machine, std::vector<uint8_t>* payload,
                  size_t* payload_size, std::string* reason) {
    if (size == 0) {
        *reason = "empty file";
        return false;
    }
    if (size < 12 || std::memcmp(bytes, state_magic, 8) != 0) {
        *reason = "not a state file";
        return false;
    }
    const uint32_t version = get32(bytes + 8);
    // Tested before the full header length, so a short file of another version is still reported
    // by its version.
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
    // Checked before the resize below, so a damaged length cannot demand a huge buffer.
    if (length > state_max_payload) {
        *reason = "damaged (too large)";
        return false;
    }
    // A zlib stream (RFC 1950) without a preset dictionary, inflated raw:
    // its Adler-32 is checked here, faster than zlib checks it.
    const uint8_t* stream = bytes + state_header_size;
    // Six bytes are the zlib header and Adler-32 alone; fewer would make packed - 6 below wrap.
    if (packed < 6 || (stream[0] & 0x0F) != Z_DEFLATED || (stream[0] >> 4) > 7 || (stream[1] & 0x20) != 0 ||
        (stream[0] << 8 | stream[1]) % 31 != 0) {
        *reason = "damaged (cannot decompress)";
        return false;
    }
    if (payload->size() < length) payload->resize(length);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        *reason = "cannot decompress (out of memory)";
        return false;
    }
    z.next_in = const_cast<Bytef*>(stream + 2);
    z.avail_in = packed - 6;
    z.next_out = payload->data();
    z.avail_out = length;
    // The stream has to end exactly where both the input and the announced length do.
    const bool inflated = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    inflateEnd(&z);
    const uint8_t* sum = stream + packed - 4;
    const uint32_t adler = static_cast<uint32_t>(sum[0]) << 24 | sum[1] << 16 | sum[2] << 8 | sum[3];
    // On this refusal the payload may already be overwritten; *payload_size is set only on
    // success.
    if (!inflated || state_adler32(payload->data(), length) != adler) {
        *reason = "damaged (cannot decompress)";
        return false;
    }
    *payload_size = length;
    return true;
}
