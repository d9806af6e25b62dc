// Bounded reads and safe writes of the machine's data files (ROM images,
// cartridges, the clock memory and the sensor values).
//
// Only regular files are read: a directory, a device or a pipe named like a
// data file counts as missing.  Reads never go past the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HostLink;

// The machine's data file name in the front end's program directory.
std::string program_file(const HostLink* frontend, const char* name);

struct DataFile {
    bool opened = false;      // a regular file was opened and read without error
    uint64_t length = 0;      // file length in bytes at open time
    std::size_t got = 0;      // bytes placed in the buffer
};

// Reads up to max bytes from the start of path into buffer.
DataFile read_data_file(const std::string& path, uint8_t* buffer, std::size_t max);

// Length of a regular file, or false when it cannot be opened.
bool data_file_length(const std::string& path, uint64_t* length);

// Replaces path with size bytes: written to a temporary file beside it, then
// renamed over it, so a failed write never leaves a truncated file.
bool write_data_file(const std::string& path, const uint8_t* data, std::size_t size);
