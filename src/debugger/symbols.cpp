/*
 * Reads label files into a table that can be searched by name or by address. load() splits the
 * file into lines, parse_line() takes a name and a number from each, and add() enters them in two
 * indexes that must agree: one by lower-case name, one by address with the spelling as given. The
 * name index holds iterators into the address index, so both change together under the same mutex.
 */
#include "debugger/symbols.h"

#include <cctype>

#include "ground/data_file.h"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '?' || c == '@';
}
// A digit or $ may continue a name but not begin it, so a line starting with a number is refused.
bool name_char(char c) { return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }
bool space(char c) { return c == ' ' || c == '\t'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// $1234, #1234, 0x1234, 1234h, bare hexadecimal digits, or %decimal.
bool parse_number(std::string_view t, uint32_t* value) {
    if (t.empty()) return false;
    if (t[0] == '%') {
        t.remove_prefix(1);
        // Ten digits cannot overflow 64 bits, so one range check after the loop is enough. Leading
        // zeros count towards the ten.
        if (t.empty() || t.size() > 10) return false;
        uint64_t v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (v > 0xFFFFFFFFu) return false;
        *value = static_cast<uint32_t>(v);
        return true;
    }
    // One notation is stripped at most: $1234 and 1234h are both 0x1234, but $1234h fails on the
    // h.
    if (t[0] == '$' || t[0] == '#') t.remove_prefix(1);
    else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.remove_suffix(1);
    if (t.empty()) return false;
    while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
    // Leading zeros are gone by now, so eight digits are exactly what 32 bits hold and the shifts
    // below lose nothing.
    if (t.size() > 8) return false;
    uint32_t v = 0;
    for (char c : t) {
        int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

bool SymbolTable::parse_line(std::string_view line, std::string* name, uint32_t* value) {
    // Cleared first and set again only after the number has been read, so a refused line leaves no
    // name behind.
    name->clear();
    // The comment goes before the blanks are trimmed, so those in front of the semicolon disappear
    // too.
    if (size_t semicolon = line.find(';'); semicolon != std::string_view::npos) line = line.substr(0, semicolon);
    while (!line.empty() && (space(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    if (line.empty()) return true;

    size_t n = 0;
    if (!name_start(line[0])) return false;
    while (n < line.size() && name_char(line[n])) ++n;
    std::string_view symbol = line.substr(0, n), rest = line.substr(n);
    // The colon is optional before = or equ but required without them. In "start: equ $1234" the
    // colon is dropped, then equ, and $1234 is left for parse_number.
    bool colon = !rest.empty() && rest[0] == ':';
    if (colon) rest.remove_prefix(1);
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    bool keyword = false;
    if (!rest.empty() && rest[0] == '=') {
        rest.remove_prefix(1);
        keyword = true;
    } else if (rest.size() > 3 && lower(rest.substr(0, 3)) == "equ" && space(rest[3])) {
        rest.remove_prefix(3);
        keyword = true;
    }
    // "name value" alone is no symbol form; "name: value" is.
    if (!keyword && !colon) return false;
    while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
    if (!parse_number(rest, value)) return false;
    *name = std::string(symbol);
    return true;
}

SymbolTable::LoadReport SymbolTable::load(const std::string& path) {
    LoadReport report;
    std::string text;
    const WholeFile status = read_whole_file(path, max_file_bytes, &text);
    if (status != WholeFile::read) {
        // A missing file leaves both opened false and problem empty, which is how a caller tells
        // it from one that was refused.
        if (status != WholeFile::missing) report.problem = whole_file_problem(status, "64 MiB");
        return report;
    }
    report.opened = true;
    std::string name;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. A final newline adds no extra line, because start
        // then equals the size and the loop ends.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        uint32_t value = 0;
        if (!parse_line(line, &name, &value)) {
            report.bad_lines.push_back(number);
        } else if (!name.empty()) {
            // The lock is taken for each symbol, not for the whole file, so other threads can see
            // a partly loaded table. Symbols from earlier loads stay.
            add(name, value);
            // Counts definitions, so a name defined twice adds two here but one to size().
            ++report.loaded;
        }
    }
    return report;
}

void SymbolTable::add(std::string_view name, uint32_t value) {
    std::lock_guard lock(mutex_);
    // Inserted after the names already at the address: definition order.
    const auto at = by_address_.emplace(value, std::string(name));
    // try_emplace leaves an existing entry untouched, so its old iterator is still there to erase
    // the former address. Multimap iterators survive other insertions and erasures, which makes
    // storing them valid. Defining a name again at the same address moves it behind the others
    // there.
    auto [entry, added] = by_name_.try_emplace(lower(name), Entry{value, at});
    if (!added) {
        by_address_.erase(entry->second.at);
        entry->second = {value, at};
    }
}

void SymbolTable::clear() {
    // Both maps are emptied under one lock; entries left in by_name_ would hold dangling
    // iterators.
    std::lock_guard lock(mutex_);
    by_name_.clear();
    by_address_.clear();
}

size_t SymbolTable::size() const {
    std::lock_guard lock(mutex_);
    return by_name_.size();
}

bool SymbolTable::find(std::string_view name, uint32_t* value) const {
    std::lock_guard lock(mutex_);
    // Spares the lower-case copy of the name when no symbols are loaded.
    if (by_name_.empty()) return false;
    auto it = by_name_.find(lower(name));
    if (it == by_name_.end()) return false;
    *value = it->second.value;
    return true;
}

std::vector<std::string> SymbolTable::names_at(uint32_t address) const {
    std::lock_guard lock(mutex_);
    // Copies are returned, so the result stays valid after the lock is released and the table
    // changes.
    std::vector<std::string> names;
    auto [first, last] = by_address_.equal_range(address);
    for (auto it = first; it != last; ++it) names.push_back(it->second);
    return names;
}

std::string SymbolTable::name_at(uint32_t address) const {
    std::lock_guard lock(mutex_);
    auto it = by_address_.find(address);
    // An address without a name gives an empty string.
    return it == by_address_.end() ? std::string() : it->second;
}
