// Machine state chunks: what a device writes into a save state and reads back.
//
// Every device of a machine saves its state with save_state(StateWriter&)
// and loads it with load_state(StateReader&).  A chunk starts with the
// device's four-letter tag (begin); the values follow as little-endian
// integers of fixed width, in an order the device chooses.
//
// Loading runs twice over the same chunks.  First with checking() true: the
// device reads everything, validates it and changes nothing (blocks are
// skipped, not copied).  Only when every chunk of the state passed does the
// second pass, with checking() false, apply it; that pass cannot fail.
// Reads past the end of a chunk make the reader fail (ok() false) and return
// zeros; a chunk not read to its end is refused by the caller.
//
// A device names its saved fields once: a struct of them with
//   template <class Archive> void visit(Archive& a) { a.field(x); ... }
// in file order, and a validate() beside it that names what a field may hold
// (the device's own masks and ranges).  Saving visits the device's fields
// with the writer; loading visits a temporary with the reader, validates it,
// and only then assigns it (and rebuilds what is derived from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class StateWriter {
public:
    // Writes the chunk tag (four characters) of the device whose chunk this is.
    void begin(const char* tag);

    template <typename T>
    void put(T value) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        using U = std::make_unsigned_t<std::conditional_t<std::is_enum_v<T>, int64_t, T>>;
        auto v = static_cast<uint64_t>(static_cast<U>(value));
        for (size_t i = 0; i < sizeof(T); ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void put_bool(bool v) { data.push_back(v ? 1 : 0); }
    void put_double(double v);
    void put_bytes(const void* bytes, size_t n);
    // Bytes a state file keeps as they are, not compressed: a banked
    // cartridge image of megabytes would cost tens of milliseconds.  With
    // reference_stored they are not copied into data: the range keeps a
    // pointer to them, which must stay valid while the writer is used.
    void put_stored_bytes(const void* bytes, size_t n);
    template <typename T, size_t N>
    void put_array(const T (&values)[N]) {
        for (const T& v : values) put(v);
    }
    // A length (u32) and the characters.
    void put_string(const std::string& s);
    // One field of a field list: integers and enums little-endian, bool one
    // byte, double its bit pattern, arrays element by element.
    template <typename T>
    void field(const T& value) {
        if constexpr (std::is_array_v<T>) {
            for (const auto& v : value) field(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            put_bool(value);
        } else if constexpr (std::is_same_v<T, double>) {
            put_double(value);
        } else {
            put(value);
        }
    }

    // The length of the state so far, referenced bytes included.
    size_t size() const { return data.size() + referenced; }
    // Overwrites four bytes (a length, little-endian) at offset at of the
    // state, which lies in data.
    void put32_at(size_t at, uint32_t v);
    void clear() {
        data.clear();
        stored.clear();
        referenced = 0;
    }

    // The state, less the referenced ranges.
    std::vector<uint8_t> data;
    struct Range {
        size_t at, size;                 // offset in the state, length
        const uint8_t* bytes = nullptr;  // referenced bytes, not in data; null: in data
    };
    std::vector<Range> stored;  // put_stored_bytes, in order
    bool reference_stored = false;
    size_t referenced = 0;  // bytes of the referenced ranges
    // Cartridge images travel in a state file; rewind snapshots leave them
    // out (a cartridge change clears the rewind history).
    bool include_media = true;
    // Where the chunk being written starts (its tag), set by the device list.
    size_t chunk_start = 0;
};

class StateReader {
public:
    StateReader(const uint8_t* bytes, size_t size, bool checking) : at(bytes), end(bytes + size), check(checking) {}

    // Fails unless the chunk carries tag.
    bool begin(const char* tag);

    template <typename T>
    T get() {
        static_assert(std::is_integral_v<T>);
        if (!take(sizeof(T))) return T{};
        const uint8_t* p = at - sizeof(T);
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return static_cast<T>(v);
    }
    template <typename T>
    void get(T& value) {
        value = get<T>();
    }
    bool get_bool();
    double get_double();
    // Copies n bytes into dest; while checking only skips them.
    void get_bytes(void* dest, size_t n);
    // Always copies (for values that must be validated before they are used).
    void read_bytes(void* dest, size_t n);
    template <typename T, size_t N>
    void get_array(T (&values)[N]) {
        for (T& v : values) v = get<T>();
    }
    std::string get_string(size_t max_length = 4096);
    // One field of a field list, as StateWriter::field writes it.
    template <typename T>
    void field(T& value) {
        if constexpr (std::is_array_v<T>) {
            for (auto& v : value) field(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            value = get_bool();
        } else if constexpr (std::is_same_v<T, double>) {
            value = get_double();
        } else if constexpr (std::is_enum_v<T>) {
            value = static_cast<T>(get<std::underlying_type_t<T>>());
        } else {
            value = get<T>();
        }
    }

    // Marks the chunk invalid with a reason (shown to the user).
    bool fail(const char* why) {
        if (ok_) reason = why;
        ok_ = false;
        return false;
    }

    bool ok() const { return ok_; }
    bool checking() const { return check; }
    bool at_end() const { return at == end; }
    size_t remaining() const { return static_cast<size_t>(end - at); }
    const uint8_t* position() const { return at; }

    // Set by the device list: the writer's include_media of the state.
    bool has_media = true;
    char chunk_tag[4] = {};
    std::string reason;

private:
    bool take(size_t n) {
        if (!ok_ || static_cast<size_t>(end - at) < n) {
            fail("truncated chunk");
            return false;
        }
        at += n;
        return true;
    }

    const uint8_t* at;
    const uint8_t* end;
    bool check;
    bool ok_ = true;
};

// A field list (see the top of this file) saved, and loaded: read into a
// copy, checked with its validate(), assigned in the applying pass.
template <class Saved>
void save_fields(StateWriter& w, Saved& fields) {
    fields.visit(w);
}
template <class Saved>
bool load_fields(StateReader& r, Saved& fields) {
    Saved loaded = fields;
    loaded.visit(r);
    if (!r.ok()) return false;
    if (const char* why = loaded.validate()) return r.fail(why);
    if (!r.checking()) fields = loaded;
    return true;
}

// CRC-32 (the zlib polynomial) of a byte range, continuing from crc, and
// Adler-32 (zlib's stream checksum), continuing from adler: zlib's values,
// several times faster than its byte loops on large ranges.
uint32_t state_crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);
uint32_t state_adler32(const uint8_t* bytes, size_t size, uint32_t adler = 1);
