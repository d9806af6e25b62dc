// "kavtro.ini": the settings and recent-file lists of HostConfig and the
// machine's MachineSettings.
//
// Sections "Control", "RecentFiles", "Screen", "Sound", "Debug", "Desktop";
// 41 keys in a fixed
// order.  Read once at start-up (defaults first, so a missing file or key
// leaves the default), written once at close.  cpu_speed_setting is never
// stored: every run starts at x1.  No range check is made here; the front end
// corrects Frequency and Latency, the shell WindowMode.
#pragma once

#include <string>

#include "app/host_config.h"
#include "ground/host_link.h"

// String values are held to this many characters, as in the 260-byte fields
// of the file's original layout.
constexpr size_t config_string_limit = 259;

// Larger files are refused rather than parsed (the real file is a few KiB).
constexpr long config_file_max_bytes = 1 << 20;

enum class ConfigStatus {
    missing,     // no file: defaults
    loaded,      // read (keys not present kept their defaults)
    unreadable,  // present but refused (too large, not a regular file, I/O error): defaults
};

// program_dir ends with '/'; the file is program_dir + "kavtro.ini".
std::string config_file_path(const std::string& program_dir);

// Clears cfg and machine to their defaults, then reads every key of the
// file.  On `unreadable` a one-line reason goes to *message (when not null).
ConfigStatus read_settings(const std::string& program_dir, HostConfig& cfg, MachineSettings& machine,
                           std::string* message = nullptr);

// Writes all 41 keys in file order, keeping any other content of an existing
// file.  The new file replaces the old one only once completely written.
// Returns false (with a reason in *message) when nothing could be written.
bool write_settings(const std::string& program_dir, const HostConfig& cfg, const MachineSettings& machine,
                    std::string* message = nullptr);
