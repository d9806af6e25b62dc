#include "app/config_file.h"

// Plain byte strings only: no code-page conversion is ever asked of it.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ground/data_file.h"

namespace {

// Key table in file order.  The recent lists expand to 16 + 8 + 16 keys.
enum class Kind { boolean, integer, string };

struct Key {
    const char* section;
    std::string name;
    Kind kind;
    void* field;
};

std::vector<Key> key_table(HostConfig& c, MachineSettings& m) {
    std::vector<Key> keys;
    keys.push_back({"Control", "WaveShaper", Kind::boolean, &m.WaveShaper});
    keys.push_back({"Control", "DirectLoadMZT", Kind::boolean, &m.DirectLoadMZT});
    keys.push_back({"RecentFiles", "InitialCartDir", Kind::string, &c.InitialCartDir});
    for (int slot = 0; slot < 2; slot++)
        for (int entry = 0; entry < 8; entry++) {
            char name[32];
            std::snprintf(name, sizeof name, "RecentCartPath%d_%d", slot + 1, entry + 1);
            keys.push_back({"RecentFiles", name, Kind::string, &c.RecentCart[slot][entry]});
        }
    keys.push_back({"RecentFiles", "InitialTapeDir", Kind::string, &c.InitialTapeDir});
    for (int entry = 0; entry < 8; entry++) {
        char name[32];
        std::snprintf(name, sizeof name, "RecentTapePath1_%d", entry + 1);
        keys.push_back({"RecentFiles", name, Kind::string, &c.RecentTape[entry]});
    }
    keys.push_back({"Screen", "WindowMode", Kind::integer, &c.WindowMode});
    keys.push_back({"Screen", "UseD3D9", Kind::boolean, &c.UseD3D9});
    keys.push_back({"Screen", "WaitVSync", Kind::boolean, &c.WaitVSync});
    keys.push_back({"Screen", "StretchType", Kind::integer, &c.StretchType});
    keys.push_back({"Screen", "CapturePng", Kind::boolean, &c.CapturePng});
    keys.push_back({"Sound", "Frequency", Kind::integer, &c.Frequency});
    keys.push_back({"Sound", "Latency", Kind::integer, &c.Latency});
    static const char* const windows[4] = {"CpuWindow", "MemoryWindow", "VideoWindow", "SoundWindow"};
    for (int i = 0; i < 4; i++) keys.push_back({"Debug", windows[i], Kind::boolean, &c.DebugWindow[i]});
    keys.push_back({"Desktop", "WindowPosition", Kind::string, &c.WindowPosition});
    keys.push_back({"Desktop", "OldPlaceNote", Kind::boolean, &c.OldPlaceNote});
    // The disk drives' files, in a section of their own at the end.
    keys.push_back({"Disk", "InitialDiskDir", Kind::string, &c.InitialDiskDir});
    for (int drive = 0; drive < 2; drive++)
        for (int entry = 0; entry < 8; entry++) {
            char name[32];
            std::snprintf(name, sizeof name, "RecentDiskPath%d_%d", drive + 1, entry + 1);
            keys.push_back({"Disk", name, Kind::string, &c.RecentDisk[drive][entry]});
        }
    return keys;
}

// A decimal integer as the profile reader takes it: optional sign, digits up
// to the first other character.  No digits at all keeps the default.
int32_t parse_int(const char* text, int32_t fallback) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return fallback;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

void configure(CSimpleIniA& ini) {
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetQuotes(true);
    ini.SetSpaces(false);
}

// Loads path into ini.  missing: no such file; unreadable: present but refused.
ConfigStatus load(CSimpleIniA& ini, const std::string& path, std::string* message) {
    std::string text;
    const WholeFile status = read_whole_file(path, config_file_max_bytes, &text);
    if (status == WholeFile::missing) return ConfigStatus::missing;
    std::string problem = whole_file_problem(status, "1 MiB, not read");
    // The reader stops at a NUL byte: what follows would be lost at the next
    // save.  Such a file is refused and left as it is.
    if (problem.empty() && text.find('\0') != std::string::npos) problem = "holds a NUL byte, not read";
    if (problem.empty() && ini.LoadData(text) < 0) problem = "cannot be read";
    if (problem.empty()) return ConfigStatus::loaded;
    if (message) *message = path + ": " + problem;
    return ConfigStatus::unreadable;
}

}  // namespace

std::string config_file_path(const std::string& program_dir) { return program_dir + "kavtro.ini"; }

ConfigStatus read_settings(const std::string& program_dir, HostConfig& cfg, MachineSettings& machine,
                           std::string* message) {
    cfg = HostConfig{};
    machine = MachineSettings{};
    CSimpleIniA ini;
    configure(ini);
    ConfigStatus status = load(ini, config_file_path(program_dir), message);
    if (status != ConfigStatus::loaded) return status;
    // PNG captures are the default of new settings; a file from before the
    // key keeps the BMP its user had.
    if (!ini.GetValue("Screen", "CapturePng", nullptr)) cfg.CapturePng = false;

    for (const Key& key : key_table(cfg, machine)) {
        const char* value = ini.GetValue(key.section, key.name.c_str(), nullptr);
        if (!value) continue;
        switch (key.kind) {
        case Kind::boolean: {
            bool& field = *static_cast<bool*>(key.field);
            field = parse_int(value, field ? 1 : 0) != 0;
            break;
        }
        case Kind::integer: {
            int32_t& field = *static_cast<int32_t*>(key.field);
            field = parse_int(value, field);
            break;
        }
        case Kind::string: {
            std::string& field = *static_cast<std::string*>(key.field);
            field.assign(value, strnlen(value, config_string_limit));
            break;
        }
        }
    }
    return status;
}

bool write_settings(const std::string& program_dir, const HostConfig& cfg, const MachineSettings& machine,
                    std::string* message) {
    const std::string path = config_file_path(program_dir);
    CSimpleIniA ini;
    configure(ini);
    // Keep whatever else the file holds; never replace a file we could not read.
    if (load(ini, path, message) == ConfigStatus::unreadable) return false;

    // A section or key name the file's odd text produced that would not read
    // back as itself (a line break, a bracket, an '=', or a UTF-8 byte-order
    // mark in front, which a reader takes off at the start of the file) is
    // dropped.
    auto unwritable = [](const char* name, const char* bad) {
        return std::strpbrk(name, bad) != nullptr || std::strncmp(name, "\xEF\xBB\xBF", 3) == 0;
    };
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        if (unwritable(section.pItem, "\r\n[]")) {
            ini.Delete(section.pItem, nullptr);
            continue;
        }
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const auto& k : keys)
            if (unwritable(k.pItem, "\r\n=")) ini.Delete(section.pItem, k.pItem);
    }

    HostConfig copy = cfg;
    MachineSettings machine_copy = machine;
    for (const Key& key : key_table(copy, machine_copy)) {
        std::string value;
        switch (key.kind) {
        case Kind::boolean: value = *static_cast<bool*>(key.field) ? "1" : "0"; break;
        case Kind::integer: value = std::to_string(*static_cast<int32_t*>(key.field)); break;
        case Kind::string:
            value = *static_cast<std::string*>(key.field);
            // A line break would end the value and start a bogus key.
            if (value.find_first_of("\r\n") != std::string::npos) value.clear();
            break;
        }
        ini.SetValue(key.section, key.name.c_str(), value.c_str());
    }

    // Written as a whole, then put in place only once complete on the disk.
    std::string text;
    std::string error;
    if (ini.Save(text, false) < 0 || !replace_file(path, text.data(), text.size(), &error)) {
        if (message) *message = path + ": " + (error.empty() ? "cannot be written" : error);
        return false;
    }
    return true;
}
