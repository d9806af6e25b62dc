// A Z80 with its DEBUGGER on flat RAM holding the console probe program, and
// a console session driven through a pipe (scripted lines) or a
// pseudo-terminal (keys), while the test thread runs the CPU.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.h"
#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"

struct ProbeRam : DEVICE, MemoryBus {
    using DEVICE::DEVICE;
    uint8_t bytes[0x10000] = {};
    uint32_t mem_read8(uint32_t a) override { return bytes[a & 0xFFFF]; }
    void mem_write8(uint32_t a, uint32_t d) override { bytes[a & 0xFFFF] = static_cast<uint8_t>(d); }
};

// Input answers the low byte of the port plus one; writes are logged.
struct ProbePorts : DEVICE, PortBus {
    using DEVICE::DEVICE;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    int resets = 0;
    uint32_t port_read8(uint32_t p) override { return (p + 1) & 0xFF; }
    void port_write8(uint32_t p, uint32_t d) override { writes.emplace_back(p, d); }
    void reset_device() override { ++resets; }
};

// One command of a transcript: the line echoed after the prompt, and the text
// printed until the next prompt.
struct Exchange {
    std::string command;
    std::string output;
};

struct ConsoleFixture : ::testing::Test {
    HostLink host{std::string(KAVTRO_BINARY_DIR) + "/"};
    DeviceList list;
    DEVICE* null_device = new DEVICE(&host, &list);
    Scheduler* ev = new Scheduler(&host, &list);
    ProbeRam* ram = new ProbeRam(&host, &list);
    ProbePorts* ports = new ProbePorts(&host, &list);
    Z80* cpu = new Z80(&host, &list);
    DEBUGGER* dbg = new DEBUGGER(&host, &list);
    InputBackend no_input;
    HostInput input{host, no_input};
    ConsoleLink link;

    ConsoleFixture() {
        cpu->memory_bus = ram;
        cpu->io_bus = ports;
        cpu->debugger = dbg;
        ev->cpu_table[0] = {cpu, 3579545, 0, 0};
        ev->cpu_count = 1;
        list.init_devices();
        list.reset_devices();
        EXPECT_GT(load_program("console_probe"), 0x2345u) << "console_probe.bin missing";
        link.frontend = &host;
        link.input = &input;
        link.machine = &list;
        link.scheduler = ev;
    }

    // Clears the RAM and loads an assembled test program at 0; its size.
    size_t load_program(const std::string& name) {
        std::ifstream f(std::string(KAVTRO_Z80_DIR) + "/" + name + ".bin", std::ios::binary);
        std::vector<char> program((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::memset(ram->bytes, 0, sizeof ram->bytes);
        std::memcpy(ram->bytes, program.data(), std::min(program.size(), sizeof ram->bytes));
        return program.size();
    }

    // Holds the CPU before its first instruction, as the console opened at
    // start-up does.
    void hold_first() {
        dbg->free_running = 0;
        dbg->hold_requested = 1;
        dbg->console_attached = 1;
    }

    // Runs the console thread to its end while this thread runs the CPU.
    // `during` runs on a third thread with the console's input side.
    template <typename During>
    void run_console(During during) {
        link.running = 1;
        std::thread console(console_thread, &link);
        std::atomic<bool> finished{false};
        std::thread side([&] {
            during();
            finished = true;
        });
        // Until the console detached: the machine stays where it left it
        // (a CPU let go at the detach would run on until the thread ends).
        for (bool attached = false; link.running;) {
            if (dbg->console_attached) attached = true;
            else if (attached) break;
            cpu->execute(-1);
        }
        console.join();
        side.join();
        EXPECT_TRUE(finished);
    }

    // A scripted session through a pipe: every line of `script` is a command.
    std::string run_script(const std::string& script) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        link.channel = std::make_unique<ConsoleChannel>(ConsoleChannel::Kind::lines, in[0], out[1], false);
        std::string text;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        });
        run_console([&] {
            EXPECT_EQ(write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
            close(in[1]);
        });
        close(out[1]);
        reader.join();
        close(in[0]);
        close(out[0]);
        return text;
    }

    static std::vector<Exchange> exchanges(const std::string& transcript) {
        std::vector<Exchange> result;
        size_t pos = 0;
        Exchange* current = nullptr;
        result.push_back({"(attach)", ""});
        current = &result.back();
        while (pos < transcript.size()) {
            size_t end = transcript.find('\n', pos);
            std::string line = transcript.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? transcript.size() : end + 1;
            if (line.rfind("- ", 0) == 0) {
                result.push_back({line.substr(2), ""});
                current = &result.back();
            } else {
                current->output += line + (end == std::string::npos ? "" : "\n");
            }
        }
        return result;
    }

    // The output of the first command echoed as `command` at or after `from`.
    static std::string output_of(const std::vector<Exchange>& ex, const std::string& command, size_t from = 0) {
        for (size_t i = from; i < ex.size(); ++i)
            if (ex[i].command == command) return ex[i].output;
        ADD_FAILURE() << "no command " << command;
        return {};
    }
};
