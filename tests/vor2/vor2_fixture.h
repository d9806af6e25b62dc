// What the VOR2 device tests share: a scratch program directory and a
// device list headed by a null device and the scheduler, as in the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"

namespace vor2_test {

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavtro-vor2-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path = tmpl + "/";
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + name; }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    std::string path;
};

// n bytes of a pattern that differs from 0xFF and from its neighbours' mirrors.
inline std::vector<uint8_t> pattern(std::size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + seed) % 0xFF);
    return v;
}

// An assembled Z80 program of the test build (empty when it is missing).
inline std::vector<uint8_t> z80_program(const std::string& name) {
    std::ifstream in(std::string(KAVTRO_Z80_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records every signal and port access it receives.
struct Recorder : DEVICE, PortBus {
    using DEVICE::DEVICE;
    struct Signal {
        std::string who;
        int32_t id;
        uint32_t data, mask;
    };
    std::string name;
    std::vector<Signal>* log = nullptr;
    std::vector<Signal> own;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<uint32_t> reads;
    uint32_t read_value = 0x5A;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override {
        (log ? *log : own).push_back({name, id, data, mask});
    }
    void port_write8(uint32_t a, uint32_t d) override { writes.emplace_back(a, d); }
    uint32_t port_read8(uint32_t a) override {
        reads.push_back(a);
        return read_value;
    }
};

// A device list as the machine starts it: a null device, then the scheduler.
struct DeviceFixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    IDLE_DEVICE* null_dev;
    Scheduler* ev;
    DeviceFixture() {
        null_dev = new IDLE_DEVICE(&host, &list);
        ev = new Scheduler(&host, &list);
        ev->cpu_table[0] = {nullptr, 3579545, 0, 0};
        ev->cpu_count = 1;
    }
};

}  // namespace vor2_test
