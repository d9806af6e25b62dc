/*
 * Keeps the recent lists in order by shifting entries inside the fixed array, and splits, resolves
 * and filters path strings. Only full_long_path asks the file system.
 */
#include "host/media_paths.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

void add_recent(RecentList& list, const std::string& path) {
    // Without a match the shift runs from 7 and the oldest entry is lost. A match at 2 moves only
    // entries 1 and 0 down.
    int index = 7;
    for (int i = 0; i < 8; ++i) {
        if (strcasecmp(list[i].c_str(), path.c_str()) == 0) {
            index = i;
            break;
        }
    }
    for (int k = index; k >= 1; --k) list[k] = list[k - 1];
    list[0] = path;
}

void promote_recent(RecentList& list, int i) {
    if (i < 0 || i > 7) return;
    // Copied first, because the shift overwrites list[i].
    std::string chosen = list[i];
    for (int k = i; k >= 1; --k) list[k] = list[k - 1];
    list[0] = chosen;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string full_long_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return path;
    // Resolves links in the part of the path that exists, so a file not yet created still gets a
    // path.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(full, ec);
    return ec ? full.lexically_normal().string() : canonical.string();
}

std::string command_line_path(const std::string& line) {
    if (!line.empty() && line.front() == '"') return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    return line;
}

bool matches_filter(const std::string& name, const std::string& patterns) {
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        std::string p = patterns.substr(start, end - start);
        if (p == "*.*" || p == "*") return true;
        if (p.size() > 1 && p[0] == '*') {
            std::string suffix = p.substr(1);
            if (name.size() >= suffix.size() &&
                strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0)
                return true;
        }
        // After the last pattern this is size() + 1, which ends the loop.
        start = end + 1;
    }
    return false;
}
