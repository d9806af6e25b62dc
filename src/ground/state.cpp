#include "ground/state.h"

#include <zlib.h>

#include <algorithm>

void StateWriter::begin(const char* tag) {
    // The device list reserved the tag's four bytes at chunk_start.
    if (chunk_start + 4 <= data.size()) std::memcpy(data.data() + chunk_start, tag, 4);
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
    stored.push_back({data.size(), n});
    put_bytes(bytes, n);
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
    const uint8_t* from = at;
    if (!take(n)) return;
    if (!check) std::memcpy(dest, from, n);
}

void StateReader::read_bytes(void* dest, size_t n) {
    const uint8_t* from = at;
    if (!take(n)) {
        std::memset(dest, 0, n);
        return;
    }
    std::memcpy(dest, from, n);
}

std::string StateReader::get_string(size_t max_length) {
    const auto n = get<uint32_t>();
    if (n > max_length || n > remaining()) {
        fail("string too long");
        return {};
    }
    std::string s(reinterpret_cast<const char*>(at), n);
    take(n);
    return s;
}

uint32_t state_crc32(const uint8_t* bytes, size_t size, uint32_t crc) {
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, bytes, n));
        bytes += n;
        size -= n;
    }
    return crc;
}
