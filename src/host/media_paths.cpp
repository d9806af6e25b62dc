#include "host/media_paths.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

void add_recent(RecentList& list, const std::string& path)
{
    int index = 7;
    for (int i = 0; i < 8; ++i) {
        if (strcasecmp(list[i].c_str(), path.c_str()) == 0) {
            index = i;
            break;
        }
    }
    for (int k = index; k >= 1; --k)
        list[k] = list[k - 1];
    list[0] = path;
}

void promote_recent(RecentList& list, int i)
{
    if (i < 0 || i > 7)
        return;
    std::string chosen = list[i];
    for (int k = i; k >= 1; --k)
        list[k] = list[k - 1];
    list[0] = chosen;
}

namespace {

bool ends_with_nocase(const std::string& s, const char* suffix)
{
    size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

MediaKind media_kind_by_extension(const std::string& path)
{
    for (const char* ext : {".rom", ".bin", ".gg", ".col", ".sms", ".60", ".pce"})
        if (ends_with_nocase(path, ext))
            return MediaKind::cartridge;
    for (const char* ext : {".wav", ".cas", ".p6", ".cmt", ".n80", ".t88", ".mzt", ".m12", ".mti", ".mtw", ".tap"})
        if (ends_with_nocase(path, ext))
            return MediaKind::tape;
    return MediaKind::none;
}

std::string directory_of(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string full_long_path(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(full, ec);
    return ec ? full.lexically_normal().string() : canonical.string();
}

std::string command_line_path(const std::string& line)
{
    if (!line.empty() && line.front() == '"')
        return line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    return line;
}
