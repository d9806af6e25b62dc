#include "ground/state.h"

#include <algorithm>

namespace {

// Where offset at of the state lies in data: referenced ranges before it are
// not there.
size_t in_data(const StateWriter& w, size_t at) {
    for (const StateWriter::Range& r : w.stored)
        if (r.bytes && r.at < at) at -= r.size;
    return at;
}

}  // namespace

void StateWriter::begin(const char* tag) {
    // The device list reserved the tag's four bytes at chunk_start.
    const size_t at = in_data(*this, chunk_start);
    if (at + 4 <= data.size()) std::memcpy(data.data() + at, tag, 4);
}

// Low byte first: 0x12345678 becomes 78 56 34 12. at() throws if the place lies outside data.
void StateWriter::put32_at(size_t at, uint32_t v) {
    at = in_data(*this, at);
    for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

void StateWriter::put_double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(bits);
}

void StateWriter::put_bytes(const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), b, b + n);
}

void StateWriter::put_stored_bytes(const void* bytes, size_t n) {
    if (reference_stored) {
        // Only the pointer is kept, so the caller's bytes must stay valid while the range is in
        // use.
        stored.push_back({size(), n, static_cast<const uint8_t*>(bytes)});
        referenced += n;
    } else {
        // The null pointer marks bytes that are in data, so in_data() does not subtract them.
        stored.push_back({size(), n, nullptr});
        put_bytes(bytes, n);
    }
}

void StateWriter::put_string(const std::string& s) {
    put(static_cast<uint32_t>(s.size()));
    put_bytes(s.data(), s.size());
}

bool StateReader::begin(const char* tag) {
    if (std::memcmp(chunk_tag, tag, 4) != 0) return fail("chunk of another device");
    return ok_;
}

bool StateReader::get_bool() {
    const uint8_t v = get<uint8_t>();
    if (v > 1) fail("flag out of range");
    return v != 0;
}

double StateReader::get_double() {
    const uint64_t bits = get<uint64_t>();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void StateReader::get_bytes(void* dest, size_t n) {
    if (n == 0) return;  // dest may be the null data() of an empty buffer
    const uint8_t* from = at;
    if (!take(n)) return;
    // An empty buffer's data() may be null, which memcpy must not get even
    // for no bytes.
    if (!check && n != 0) std::memcpy(dest, from, n);
}

void StateReader::read_bytes(void* dest, size_t n) {
    if (n == 0) return;  // dest may be the null data() of an empty buffer
    const uint8_t* from = at;
    const bool taken = take(n);
    if (n == 0) return;  // dest may be null, as in get_bytes
    if (taken) std::memcpy(dest, from, n);
    else std::memset(dest, 0, n);
}

std::string StateReader::get_string(size_t max_length) {
    const auto n = get<uint32_t>();
    // Tested before the string is built, so a corrupt length cannot read past the end.
    if (n > max_length || n > remaining()) {
        fail("string too long");
        return {};
    }
    std::string s(reinterpret_cast<const char*>(at), n);
    take(n);
    return s;
}
