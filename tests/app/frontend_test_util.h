// Helpers shared by the front-end tests: a scratch directory and file I/O.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-XXXXXX").string();
        // mkdtemp fills in the X's in place, so pattern then holds the real name. The slash lets
        // file() append a bare name.
        path_ = mkdtemp(pattern.data()) ? pattern + "/" : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        // Errors go to ec, since an exception must not leave a destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::string s = read_text(path);
    return {s.begin(), s.end()};
}

inline void write_text(const std::string& path, const std::string& text) {
    // The temporary stream closes when the statement ends, so the file can be reopened at once.
    std::ofstream(path, std::ios::binary) << text;
}

inline uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    // The caller keeps at + 3 within v. Widening the top byte first keeps its shift out of int's
    // sign bit: 78 56 34 12 gives 0x12345678.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24;
}

inline uint32_t le16(const std::vector<uint8_t>& v, size_t at) { return v[at] | v[at + 1] << 8; }
