// One input of the state fuzzer: a live machine's state with one chunk
// overlaid or replaced, loaded the way a state file's chunks are.
//   byte 0        the live state: 0, 1 a program that keeps every device
//                 busy, taken after 7 or 30 frames (the command engine in
//                 the middle of a transfer, the tape motor on); 2 a banked
//                 cartridge with its wave chip, taken while it switches; 3
//                 the disk drive unit in the middle of a program that reads,
//                 writes and formats through the controller
//   byte 1        the chunk (by its place, the front end's last)
//   byte 2        bit 0 clear: the rest overlays the chunk's data from the
//                 offset in bytes 3-4 (modulo its length, cut at its end);
//                 set: the rest is the chunk's new data
// run_input returns false when the promise is broken: a refused state leaves
// the machine exactly as it was; an accepted one runs a few frames, and what
// it saves then loads again and saves the same bytes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "ground/data_file.h"
#include "ground/state.h"
#include "vor2/machine.h"
#include "vor2/rp5c01.h"

namespace state_fuzz {

constexpr int live_states = 4;
constexpr int frames_after_load = 2;

// A folder of the process's own, removed at exit.
inline std::string scratch_dir(const char* name) {
    static char base[] = "/tmp/kavtro-state-fuzz-XXXXXX";
    static const std::string dir = [] {
        const char* made = mkdtemp(base);
        if (made)
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(base, ec);
            });
        return std::string(made ? made : "/tmp") + "/";
    }();
    const std::string sub = dir + name + "/";
    std::error_code ec;
    std::filesystem::create_directories(sub, ec);
    return sub;
}

inline ClockTime fixed_time() {
    ClockTime t;
    t.year = 2024;
    t.month = 5;
    t.day = 17;
    t.day_of_week = 5;
    t.hour = 12;
    return t;
}

inline bool copy_program(const char* program, const std::string& dir) {
    std::error_code ec;
    std::filesystem::copy_file(std::string(KAVTRO_Z80_DIR "/") + program, dir + "BASIC.ROM",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// A machine and the chunks of its live state.
struct Live {
    std::unique_ptr<FRONTEND> fe;
    std::vector<uint8_t> chunks;
    std::vector<size_t> starts;  // where each chunk (its tag) begins
};

inline std::vector<uint8_t> chunks_of(FRONTEND& fe) {
    StateWriter w;
    std::string why;
    if (!fe.save_state(w, &why)) return {};
    return w.data;
}

inline Live make_live(int which) {
    Live live;
    static const char* const programs[live_states] = {"st_busy.bin", "st_busy.bin", "cart_banks.bin", "disk_probe.bin"};
    const std::string dir = scratch_dir(which == 2 ? "cart" : which == 3 ? "disk" : "busy");
    copy_program(programs[which], dir);
    if (which == 3) {
        const std::vector<uint8_t> rom(0x4000, 0xC9), disk(80 * 2 * 9 * 512, 0xE5);
        replace_file(dir + "DISK.ROM", rom.data(), rom.size());
        replace_file(dir + "game.dsk", disk.data(), disk.size());
    }
    HostParts parts;
    parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
    live.fe = std::make_unique<FRONTEND>(dir, parts);
    dynamic_cast<MACHINE&>(live.fe->devices()).rtc->time_source = fixed_time;
    int frames = which == 0 ? 7 : 30;
    if (which == 2) {
        std::string image(16 * 0x2000, '\0');
        for (int b = 0; b < 16; ++b) image[b * 0x2000 + 0x100] = static_cast<char>(0xB0 + b);
        replace_file(dir + "game.rom", image.data(), image.size());
        live.fe->set_cartridge_type(0, CartType::bank8_wave);
        live.fe->insert_cartridge(0, dir + "game.rom");
        frames = 2;
    }
    if (which == 3) {
        live.fe->insert_disk(0, dir + "game.dsk");
        frames = 3;
    }
    for (int i = 0; i < frames; ++i) live.fe->run_frame();
    live.chunks = chunks_of(*live.fe);
    for (size_t at = 0; at + 8 <= live.chunks.size();) {
        live.starts.push_back(at);
        const uint8_t* c = live.chunks.data() + at + 4;
        at += 8 + (c[0] | c[1] << 8 | c[2] << 16 | static_cast<size_t>(c[3]) << 24);
    }
    return live;
}

inline Live& live_state(int which) {
    static Live lives[live_states];
    if (!lives[which].fe) lives[which] = make_live(which);
    return lives[which];
}

// The live chunks with chunk `index` changed as the input says.
inline std::vector<uint8_t> mutated(const Live& live, const uint8_t* input, size_t size) {
    const size_t index = input[1] % live.starts.size();
    const size_t start = live.starts[index];
    const uint8_t* c = live.chunks.data() + start + 4;
    const size_t length = c[0] | c[1] << 8 | c[2] << 16 | static_cast<size_t>(c[3]) << 24;
    const uint8_t* data = input + 5;
    const size_t n = size - 5;
    std::vector<uint8_t> out(live.chunks.begin(), live.chunks.begin() + static_cast<std::ptrdiff_t>(start + 8));
    if (input[2] & 1) {
        out.insert(out.end(), data, data + n);
        const auto put = static_cast<uint32_t>(n);
        for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(put >> (8 * i));
    } else {
        out.insert(out.end(), c + 4, c + 4 + length);
        if (length > 0) {
            const size_t offset = (input[3] | input[4] << 8) % length;
            std::memcpy(out.data() + start + 8 + offset, data, std::min(n, length - offset));
        }
    }
    out.insert(out.end(), live.chunks.begin() + static_cast<std::ptrdiff_t>(start + 8 + length), live.chunks.end());
    return out;
}

inline bool run_input(const uint8_t* input, size_t size) {
    if (size < 5) return true;
    Live& live = live_state(input[0] % live_states);
    FRONTEND& fe = *live.fe;
    const std::vector<uint8_t> state = mutated(live, input, size);
    const std::vector<uint8_t> before = chunks_of(fe);
    std::string why;
    if (!fe.load_state(state.data(), state.size(), true, &why)) return chunks_of(fe) == before;
    for (int i = 0; i < frames_after_load; ++i) fe.run_frame();
    const std::vector<uint8_t> saved = chunks_of(fe);
    if (saved.empty() || !fe.load_state(saved.data(), saved.size(), true, &why)) return false;
    return chunks_of(fe) == saved;
}

}  // namespace state_fuzz
