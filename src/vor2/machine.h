// MACHINE: the VOR2 as a device list.
//
// Builds the 25 devices in a fixed order (the order sets every device_id and
// the order of initialisation, reset and release), wires their signals, the
// slot map and the port map, and offers the few machine-wide operations the
// front end and the debugger console need.  It has no behaviour of its own
// while the machine runs: time is driven by the Scheduler, the second device.
//
// Ports: 0x00-0x01 Radevo Rod, 0x98-0x9B VDP, 0xA0 (write) PSG address,
// 0xA1 (write) PSG data, 0xA2 (read) PSG data, 0xA8-0xAB PPI, 0xB4-0xB5
// clock chip; every other port (and the reads of 0xA0/0xA1, the writes of
// 0xA2) reaches the null device.  Slots: 0 main ROM, 1 and 2 cartridges,
// 3 expanded into RAM, empty, empty, sub ROM.  After the debugger come the
// wave sound chips of the two cartridge slots (ids 23 and 24).
//
// A missing "BASIC.ROM" or "SUB.ROM" is named on the status line with the
// directory searched; without "BASIC.ROM" the built-in boot ROM runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ground/device.h"
#include "ground/machine_link.h"

class HostLink;
class Scheduler;
class DATAREC;
class I8255;
class IO;
class NOT;
class YM2203;
class PCM1BIT;
class V99X8;
class RP5C01;
class RTCIF;
class RADEVOROD;
class Z80;
class JOYSTICK;
class KEYBOARD;
class MEMORY;
class SLOT_ROMMAIN;
class SLOT_CART;
class SLOT_ROMSUB;
class RAM_MAPPER;
class SLOT_DISK;
class WAVE5;

class MACHINE : public DeviceList {
public:
    static constexpr int32_t cpu_clock = 3579545;
    static constexpr int32_t pcm_level = 8000;

    // Builds, wires and initialises every device.  Without "BASIC.ROM" the
    // main ROM slot runs the built-in boot ROM.
    explicit MACHINE(HostLink* frontend);
    // The same with another image in place of the boot ROM (nullptr: none,
    // the main ROM area then reads 0xFF).
    MACHINE(HostLink* frontend, const uint8_t* boot_image, std::size_t boot_size);
    ~MACHINE() override = default;

    // reset_device on every device in list order.
    void reset_machine();
    // The scheduler's mixer, the sound chip's generator and the click level;
    // called once after construction.
    void init_machine_sound(uint32_t sample_rate, uint32_t buffer_samples);
    // Empties cartridge slot index (0 or 1) and resets every device.
    void eject_cartridge(int index);
    // The data recorder's close sequence.
    void unload_tape();

    HostLink* frontend;
    Scheduler* scheduler;
    DATAREC* datarec;
    I8255* ppi;
    IO* io;
    NOT* not_gate;
    YM2203* psg;
    PCM1BIT* pcm;
    V99X8* vdp;
    RP5C01* rtc;
    RTCIF* rtcif;
    RADEVOROD* radevorod;
    Z80* cpu;
    JOYSTICK* joystick;
    KEYBOARD* keyboard;
    MEMORY* memory;
    SLOT_ROMMAIN* rom_main;
    SLOT_CART* carts[2];
    IDLE_DEVICE* empty_slot;
    SLOT_ROMSUB* rom_sub;
    RAM_MAPPER* ram_slot;
    // The disk drive unit in slot 3-2, only when DISK.ROM is in the data
    // directory at start-up (otherwise the device list is as without it).
    SLOT_DISK* disk = nullptr;
    IDLE_DEVICE* null_device;
    WAVE5* waves[2];  // the wave sound chips of cartridges 1 and 2

private:
    void build(const uint8_t* boot_image, std::size_t boot_size);
    void report_missing_roms(bool boot_running);
};

// Builds the VOR2 as the front end drives it.
std::unique_ptr<MachineLink> make_vor2_machine(HostLink* frontend);
