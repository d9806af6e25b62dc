/*
 * Keeps carts.txt as a list of lines, so that text() can give back comments and broken lines as
 * they were read. parse() fills a line's hash only when the line names a valid scheme, and find(),
 * remember() and forget() then go by that hash alone. load() throws away what the memory held
 * before, so it has to come ahead of any change that should last. Nothing here writes the file:
 * the caller saves text() when a change is reported. cartridge_sha1() makes the key from an
 * image's bytes.
 */
#include "app/cart_memory.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "ground/data_file.h"
#include "ground/sha1.h"

namespace {

constexpr std::size_t sha1_digits = 40;
// carts.txt is a few lines per image; a larger file is not one of ours.
constexpr std::size_t max_file_size = 1 << 20;

bool is_sha1(const std::string& word) {
    return word.size() == sha1_digits &&
           std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Carriage returns count as blanks, so a file with CR LF line ends parses like any other.
std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// A line break inside a file name becomes a space; otherwise the rest of the name would be read
// back as a line of its own.
std::string line_of(const std::string& sha1, CartType type, const std::string& file_name) {
    std::string name = file_name;
    for (char& c : name)
        if (c == '\n' || c == '\r') c = ' ';
    return sha1 + " " + cart_type_name(type) + "  # " + name;
}

}  // namespace

void CartMemory::parse(const std::string& text, std::vector<std::string>* problems) {
    lines.clear();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        Line line{raw, "", CartType::auto_detect};
        const std::size_t hash_mark = raw.find('#');
        // Without a '#', hash_mark is npos and substr takes the whole line.
        const std::string body = trimmed(raw.substr(0, hash_mark));
        if (!body.empty()) {
            std::istringstream words(body);
            std::string sha1, name, extra;
            words >> sha1 >> name >> extra;
            CartType type = CartType::auto_detect;
            const char* reason = nullptr;
            if (!is_sha1(sha1)) reason = "not a SHA-1 of 40 hex digits";
            else if (name.empty()) reason = "no cartridge type";
            else if (!parse_cart_type(name, &type) || type == CartType::auto_detect) reason = "unknown cartridge type";
            else if (!extra.empty()) reason = "more than a hash and a type";
            // A broken line keeps its empty sha1 and auto_detect, yet is still added below, so
            // text() does not lose it.
            if (reason) {
                if (problems)
                    problems->push_back(std::string(file_name) + " line " + std::to_string(number) + ": " + reason);
            } else {
                line.sha1 = lower(sha1);
                line.type = type;
            }
        }
        lines.push_back(std::move(line));
    }
}

void CartMemory::load(const std::string& path, std::vector<std::string>* problems) {
    std::string text(max_file_size, '\0');
    const DataFile f = read_data_file(path, reinterpret_cast<uint8_t*>(text.data()), text.size());
    // A file that did not open leaves an empty text, and parse() then clears the memory.
    text.resize(f.opened ? f.got : 0);
    parse(text, problems);
}

CartType CartMemory::find(const std::string& sha1) const {
    const std::string key = lower(sha1);
    // A hash named twice: the later line holds.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->sha1 == key) return it->type;
    return CartType::auto_detect;
}

bool CartMemory::remember(const std::string& sha1, CartType type, const std::string& image_name) {
    if (type == CartType::auto_detect) return forget(sha1);
    if (find(sha1) == type) return false;
    // Every line with this hash goes, duplicates included, so the one appended next is the only
    // one left.
    forget(sha1);
    lines.push_back({line_of(lower(sha1), type, image_name), lower(sha1), type});
    return true;
}

bool CartMemory::forget(const std::string& sha1) {
    const std::string key = lower(sha1);
    const auto end = std::remove_if(lines.begin(), lines.end(), [&](const Line& l) { return l.sha1 == key; });
    const bool changed = end != lines.end();
    lines.erase(end, lines.end());
    return changed;
}

std::string CartMemory::text() const {
    std::string out;
    for (const Line& l : lines) out += l.text + "\n";
    return out;
}

std::string cartridge_sha1(const std::string& path) {
    uint64_t length = 0;
    // The length is checked before the buffer is allocated, so an oversized file costs no memory.
    if (!data_file_length(path, &length) || length > cart_max_size) return "";
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    const DataFile f = read_data_file(path, bytes.data(), bytes.size());
    if (!f.opened) return "";
    return sha1_hex(bytes.data(), f.got);
}
