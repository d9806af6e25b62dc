// One input of the data-file fuzzer: the first byte picks the file, the rest
// is its content, written into a scratch data directory and loaded the way
// the program does.  run_input returns false when a load breaks its promise:
//   0 kavtro.ini   read, save, read: the second save writes the same
//                  sections, keys and values
//   1 cartridge    loads; flat, the image sits where the size says (mirrored)
//   2 keycode.cfg  the first 256 bytes become the map, the rest keep theirs
//   3 RP5C01.BIN   the first 26 bytes become the clock memory, the rest 0
//   4 SENSOR.BIN   the first 3 bytes become the sensor values
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/config_file.h"
#include "app/host_input.h"
#include "ground/data_file.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "vor2/radevorod.h"
#include "vor2/rp5c01.h"
#include "vor2/slot_cart.h"

namespace data_fuzz {

// A folder of the process's own, removed at exit.
inline const std::string& scratch_dir() {
    static char name[] = "/tmp/kavtro-data-fuzz-XXXXXX";
    static const std::string dir = [] {
        const char* made = mkdtemp(name);
        if (made)
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(name, ec);
            });
        return std::string(made ? made : "/tmp") + "/";
    }();
    return dir;
}

inline bool put_file(const std::string& path, const uint8_t* data, size_t size) {
    return replace_file(path, data, size);
}

inline std::string file_text(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The sections, keys and values of a saved file: its comments and blank
// lines may be laid out anew by a second save.
inline std::string settings_of(const std::string& text) {
    std::string out, line;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') {
            line += text[at];
            continue;
        }
        if (!line.empty() && line[0] != ';' && line[0] != '#') out += line + '\n';
        line.clear();
    }
    return out;
}

inline bool settings_round_trip(const std::string& dir) {
    HostConfig first;
    MachineSettings first_machine;
    if (read_settings(dir, first, first_machine) == ConfigStatus::unreadable) return true;  // refused as a whole
    if (!write_settings(dir, first, first_machine)) return false;
    const std::string saved = settings_of(file_text(config_file_path(dir)));
    HostConfig second;
    MachineSettings second_machine;
    if (read_settings(dir, second, second_machine) != ConfigStatus::loaded) return false;
    if (!write_settings(dir, second, second_machine)) return false;
    return settings_of(file_text(config_file_path(dir))) == saved;
}

inline bool cartridge_mirrored(const std::string& path, const uint8_t* data, size_t size) {
    DeviceList list;
    auto* cart = new SLOT_CART(nullptr, &list);
    cart->init_device();
    if (cart->load_cartridge(path, CartType::flat) != CartLoad::loaded) return false;
    // Where the file's byte i lands: 8 and 16 KiB images repeat, up to
    // 32 KiB they start at 0x4000 (their halves mirrored around), longer ones
    // fill from 0; what a short file lacks is 0xFF.
    const size_t block = size <= 0x2000 ? 0x2000 : size <= 0x4000 ? 0x4000 : size <= 0x8000 ? 0x8000 : 0x10000;
    for (uint32_t a = 0; a < 0x10000; ++a) {
        const size_t i = block == 0x8000 ? (a & 0x3FFF) + ((a & 0x8000) ? 0x4000 : 0) : a % block;
        const uint32_t want = i < size ? data[i] : 0xFF;
        if (cart->mem_read8(a) != want) return false;
    }
    // The type the image suggests loads too (a banked one above 64 KiB) and
    // reads within the slot.
    auto* chosen = new SLOT_CART(nullptr, &list);
    chosen->init_device();
    const CartLoad load = chosen->load_cartridge(path);
    if (load != (size > SLOT_CART::max_rom_size ? CartLoad::too_large : CartLoad::loaded)) return false;
    for (uint32_t a = 0; a < 0x10000; ++a) chosen->mem_read8(a);
    return true;
}

inline bool run_input(const uint8_t* input, size_t size) {
    if (size == 0) return true;
    const std::string& dir = scratch_dir();
    const uint8_t* data = input + 1;
    const size_t n = size - 1;
    HostLink link(dir);
    switch (input[0] % 5) {
    case 0: return put_file(dir + "kavtro.ini", data, n) && settings_round_trip(dir);
    case 1: return put_file(dir + "cart.rom", data, n) && cartridge_mirrored(dir + "cart.rom", data, n);
    case 2: {
        if (!put_file(dir + "keycode.cfg", data, n)) return false;
        InputBackend backend;
        HostInput input_(link, backend);
        input_.open_host_input(dir);
        for (size_t i = 0; i < 256; ++i)
            if (input_.keycode_map[i] != (i < n ? data[i] : i)) return false;
        return true;
    }
    case 3: {
        if (!put_file(dir + RP5C01::file_name, data, n)) return false;
        // The clock books its seconds with the scheduler.
        DeviceList list;
        new DEVICE(&link, &list);
        auto* event = new Scheduler(&link, &list);
        event->cpu_table[0] = {nullptr, 3579545, 0, 0};
        event->cpu_count = 1;
        auto* rtc = new RP5C01(&link, &list, *event);
        list.init_devices();
        for (size_t i = 0; i < RP5C01::ram_size; ++i)
            if (rtc->ram[i] != (i < n ? data[i] : 0)) return false;
        return true;
    }
    default: {
        if (!put_file(dir + RADEVOROD::file_name, data, n)) return false;
        DeviceList list;
        auto* rod = new RADEVOROD(&link, &list);
        rod->port_write8(0, 0xEF);
        rod->port_write8(0, 0xFF);  // a conversion of channel 3 reads the file
        for (size_t i = 0; i < 3; ++i)
            if (i < n && rod->channel_values[i] != data[i]) return false;
        return true;
    }
    }
}

}  // namespace data_fuzz
