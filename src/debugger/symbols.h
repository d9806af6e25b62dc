// Symbols: names for addresses and values, read from assemblers' label files.
//
// One symbol a line, in the common forms: "name: equ $1234" (z80asm's label
// file), "name equ 1234h", "name = 0x1234", "name: 1234".  Values are
// hexadecimal ($1234, #1234, 0x1234, 1234h or bare digits) or %decimal;
// blank lines and ';' comments are skipped.  Names compare without regard to
// case; a name defined again takes its new value.
//
// The console loads and forgets symbols while the processor is held, the
// trace and the desktop windows read them from other threads: every
// operation takes the table's lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SymbolTable {
public:
    struct LoadReport {
        bool opened = false;
        std::string problem;  // why the file was not opened ("not a regular file", ...)
        int loaded = 0;
        std::vector<int> bad_lines;  // 1-based numbers of lines that could not be read
    };

    // Symbol files are read whole; a larger one is refused.
    static constexpr uint64_t max_file_bytes = uint64_t{64} << 20;

    // Adds the symbols of a regular file to the table (a FIFO or a device is
    // refused before anything is read).
    LoadReport load(const std::string& path);
    // Reads one line; false when it holds something other than a symbol.
    // A blank or comment line gives true with an empty name.
    static bool parse_line(std::string_view line, std::string* name, uint32_t* value);

    void add(std::string_view name, uint32_t value);
    void clear();
    size_t size() const;
    bool find(std::string_view name, uint32_t* value) const;
    // The names of an address in the order they were defined; the first one
    // names the address in listings.
    std::vector<std::string> names_at(uint32_t address) const;
    std::string name_at(uint32_t address) const;

private:
    mutable std::mutex mutex_;
    using ByAddress = std::multimap<uint32_t, std::string>;
    struct Entry {
        uint32_t value;
        ByAddress::iterator at;  // the name's place in by_address_
    };
    std::unordered_map<std::string, Entry> by_name_;  // lower case -> value and name
    ByAddress by_address_;
};
