// SLOT_DISK: the disk drive unit in slot 3-2: the user's disk ROM
// "DISK.ROM" (16 KiB) at 0x4000-0x7FFF, a WD2793 and two drives, A and B.
//
// The controller's registers lie over the ROM's last eight bytes:
//   0x7FF8  status (read) / command (write)   0x7FF9  track
//   0x7FFA  sector                           0x7FFB  data
//   0x7FFC  side select (bit 0)               0x7FFD  drive (bit 0), motor (bit 7)
//   0x7FFF  read only: bit 6 = 0 while INTRQ, bit 7 = 0 while DRQ, others 1
// Without DISK.ROM the unit is absent: the slot reads 0xFF and takes no
// disk.
//
// Disks are kept in memory (DiskImage) and written back about two seconds
// after the last write, when ejected or replaced, and when the machine is
// released; a failed write says why on the status line and keeps the
// sectors for the next try.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/disk_image.h"
#include "disk/wd2793.h"
#include "ground/bus.h"
#include "ground/device.h"

class Scheduler;

class SLOT_DISK : public MemoryBus, public DEVICE {
public:
    static constexpr std::size_t image_size = 0x4000;
    static constexpr const char* file_name = "DISK.ROM";
    static constexpr int flush_delay_frames = 120;

    SLOT_DISK(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void release_device() override;
    void reset_device() override;
    void on_frame() override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;
    uint32_t mem_read8(uint32_t address) override;
    void mem_write8(uint32_t address, uint32_t data) override;
    const uint8_t* direct_read_bank(uint32_t bank) override;
    uint8_t* direct_write_bank(uint32_t bank) override;

    bool present() const { return file_loaded; }
    // Puts a disk image into drive 0 (A) or 1 (B), writing back the one it
    // replaces; false with the reason in *error (the drive keeps its disk).
    bool insert_disk(int drive, const std::string& path, std::string* error);
    void eject_disk(int drive);
    // Writes back every disk written to; false when one could not be.
    bool flush_disks();
    // The motor of a drive runs (its access light).
    bool motor_on(int drive) const { return fdc.drives[drive & 1].motor; }

    DiskImage disks[2];
    WD2793 fdc;
    uint8_t image[image_size];
    bool file_loaded = false;

private:
    int64_t now();
    Scheduler& scheduler;
    bool flush(int drive);
    uint8_t side_reg = 0, drive_reg = 0;
    int frames_since_write[2] = {-1, -1};
    uint64_t last_writes[2] = {};
    uint8_t empty_bank[0x2000];
    uint8_t discard_bank[0x2000];
};
