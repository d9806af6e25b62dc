// One fuzz input for the disk controller: a script of register accesses,
// drive selections and waits, run on a two-sided disk in memory.  Each step
// is two bytes, an operation and its value:
//   0 command   1 track   2 sector   3 data write   4 register read
//   5 select (bit 0 drive, bit 1 side, bit 2 motor)   6 wait value^2 clocks
//   7 serve DRQ value times with the next bytes of the script as data
// Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/disk_image.h"
#include "disk/wd2793.h"

namespace fdc_fuzz {

// False when the controller broke a promise the interface relies on.
inline bool run_input(const uint8_t* data, size_t size) {
    DiskImage disk;
    std::vector<uint8_t> bytes(2 * DiskImage::side_bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    disk.assign(std::move(bytes), "/nonexistent/fuzz.dsk", false);
    WD2793 fdc;
    fdc.drives[0].disk = &disk;
    int64_t now = 0;
    fdc.reset(now);
    size_t i = 0;
    while (i + 1 < size) {
        const uint8_t op = data[i] & 7, value = data[i + 1];
        i += 2;
        switch (op) {
        case 0: fdc.write(0, value, now); break;
        case 1: fdc.write(1, value, now); break;
        case 2: fdc.write(2, value, now); break;
        case 3: fdc.write(3, value, now); break;
        case 4: fdc.read(value & 3, now); break;
        case 5: fdc.select(value & 1, (value >> 1) & 1, value & 4, now); break;
        case 6: now += int64_t{value} * value; break;
        default:
            for (int n = 0; n < value && i < size; ++n) {
                for (int tries = 0; tries < 200 && !fdc.drq(now); ++tries) now += 40;
                fdc.write(3, data[i++], now);
            }
            break;
        }
        const WD2793::Saved& s = fdc.s;
        if (s.stream_pos < 0 || static_cast<size_t>(s.stream_pos) > s.stream.size()) return false;
        if (fdc.drives[0].head < 0 || fdc.drives[0].head > 83 || fdc.drives[1].head < 0 || fdc.drives[1].head > 83)
            return false;
    }
    // Whatever ran ends: the longest command, a seek of 256 steps at 30 ms
    // with verify, takes under nine seconds.
    for (int64_t end = now + 10 * WD2793::cpu_clock; now < end && !fdc.idle(now);) now += 1000;
    return fdc.idle(now) && disk.sector_count() == 2 * DiskImage::tracks * DiskImage::sectors;
}

}  // namespace fdc_fuzz
