// The whole VOR2 machine, headless, on a Z80 program of our own installed as
// the main ROM of a scratch data directory; and helpers for the benchmarks
// that set two runs side by side.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "vor2/machine.h"

inline std::vector<uint8_t> read_program(const std::string& name) {
    std::ifstream f(std::string(KAVTRO_Z80_DIR "/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class MachineRunner {
public:
    // An empty image leaves the built-in boot ROM.
    explicit MachineRunner(const std::vector<uint8_t>& image, int cpu_speed = 0) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        if (!image.empty())
            std::ofstream(dir + "/BASIC.ROM", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        HostParts parts;
        parts.settings.cpu_speed_setting = cpu_speed;
        parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
        frontend = std::make_unique<FRONTEND>(dir + "/", parts);
    }
    ~MachineRunner() {
        frontend.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    void run(int frames) {
        for (int i = 0; i < frames;) i += frontend->run_frame();
    }

    std::string dir;
    std::unique_ptr<FRONTEND> frontend;
};

// Seconds taken by f().
template <typename F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
