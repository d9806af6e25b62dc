// MachineLink: an emulated machine as the front end drives it.
//
// Its device list and scheduler, the sound set-up, cartridge load (with its
// mapping scheme) and eject, tape open and close, the finished picture,
// whether a debugger is attached, the chips its debug views show, and its
// save states.  The VOR2
// (vor2/machine.h) implements it; tests supply fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ground/cart_type.h"
#include "ground/picture.h"

class DEBUGGER;
class DEVICE;
class DeviceList;
class MEMORY;
class RAM_MAPPER;
class Scheduler;
class V99X8;
class YM2203;
class Z80;
class StateWriter;

// The chips a machine's debug views show; null for those it lacks.  Only
// named here: the views above include the chips' own headers.
struct MachineChips {
    Z80* cpu = nullptr;  // the main CPU, which the debugger console serves
    DEBUGGER* debugger = nullptr;
    V99X8* vdp = nullptr;
    YM2203* psg = nullptr;
    MEMORY* memory = nullptr;   // the slot map, for the memory view's slot spaces
    RAM_MAPPER* ram = nullptr;  // the memory mapper, for its segments
};

class MachineLink {
public:
    virtual ~MachineLink() = default;
    virtual DeviceList& devices() = 0;
    virtual Scheduler& scheduler() = 0;
    virtual void init_machine_sound(uint32_t sample_rate, uint32_t half_frames) = 0;
    // The outcome of a cartridge load and the scheme the image took.
    struct CartInsert {
        CartLoad result = CartLoad::cannot_open;
        CartType scheme = CartType::flat;
    };
    // Loads an image mapped as type says (auto_detect: as the image
    // suggests); when it fails the slot is unchanged.
    virtual CartInsert load_cartridge(int slot, const std::string& path, CartType type) = 0;
    // Empties the slot and resets every device.
    virtual void eject_cartridge(int slot) = 0;
    virtual bool cartridge_inserted(int slot) = 0;
    // The scheme the slot's image is mapped with (flat for an empty slot).
    virtual CartType cartridge_scheme(int) { return CartType::flat; }
    // The data recorder has a tape open for playing or recording.
    virtual bool tape_loaded() = 0;
    // The recorder's close sequence.
    virtual void unload_tape() = 0;
    // false when the file cannot be opened (the recorder stays idle).
    virtual bool open_tape(const std::string& path, bool play) = 0;
    // The length in minutes the tape just opened for playing was cut to, or
    // -1 when it was loaded whole.
    virtual int32_t tape_cut_minutes() { return -1; }
    // The disk drive unit, drives 0 (A) and 1 (B); absent on a machine
    // without one.  insert_disk: false with the reason in *error, the drive
    // keeping its disk.  flush_disks writes back what was written (at exit).
    virtual bool disk_unit_present() { return false; }
    virtual bool insert_disk(int, const std::string&, std::string* error) {
        if (error) *error = "no disk drive unit";
        return false;
    }
    virtual void eject_disk(int) {}
    virtual bool disk_inserted(int) { return false; }
    virtual bool disk_motor_on(int) { return false; }
    virtual bool flush_disks() { return true; }
    // The memory mapper's size in KiB; set_ram_kib powers the RAM on anew
    // at that size (cleared) and resets the machine; false for a size the
    // mapper cannot have.
    virtual uint32_t ram_kib() { return 0; }
    virtual bool set_ram_kib(uint32_t) { return false; }
    // The last finished frame, in a buffer of the machine's own; no pixels
    // when the machine has no picture.
    virtual Picture picture() { return {}; }
    // The same picture written into dst (picture_width x picture_height,
    // rows pitch_bytes apart) without the machine's buffer in between;
    // false, with dst untouched, when the machine has no picture.
    virtual bool copy_picture(uint32_t* dst, int32_t pitch_bytes) {
        const Picture p = picture();
        if (!p.pixels) return false;
        for (int32_t y = 0; y < p.height; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(dst) + y * pitch_bytes,
                        reinterpret_cast<const uint8_t*>(p.pixels) + y * p.pitch_bytes,
                        static_cast<size_t>(p.width) * sizeof(uint32_t));
        return true;
    }
    // A debugger is attached to the main CPU.
    virtual bool has_debugger() { return false; }
    // The chips the debug views show.
    virtual MachineChips inspect() { return {}; }

    // Save states (ground/state.h).  The machine's name as a state file
    // records it.  save_state writes one chunk per device in list order and
    // returns nullptr, or the first device that keeps no chunk.  load_state
    // checks every chunk of bytes, then loads them all (*used: the bytes they
    // took); refused, nothing is changed and *reason says why.
    virtual const char* state_name() { return ""; }
    virtual DEVICE* save_state(StateWriter& writer);
    virtual bool load_state(const uint8_t* bytes, size_t size, bool has_media, std::string* reason, size_t* used);
    // A picture that picture() gave, put back as the last finished frame (a
    // rewound moment shown until the next frame is finished).
    virtual void restore_picture(const Picture&) {}
};
