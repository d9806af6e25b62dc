// KEYBOARD: the 11-row x 8-column key matrix behind PPI ports B and C.
//
// The row PPI port C selects (bits 0-3) is looked up in key_matrix_map; the
// eight host keys of the row are read from the front end's key_state and put
// on PPI port B, 0 for a pressed key.  Rows 11-15 read 0xFF.  The row is sent
// at every frame and at once when the selection changes.  The key at index
// 0x13 (STOP) also sends one pulse on the frame it goes down (the machine
// wires it to the Z80's NMI).
#pragma once

#include <atomic>
#include <cstdint>

#include "ground/device.h"
#include "ground/scheduler.h"

// [row][column]: the key_state index of the host key that closes the matrix
// position (host virtual-key codes; [10][7] is 0, which no key sets).
inline constexpr uint8_t key_matrix_map[11][8] = {
    {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37},  // 0-7
    {0x38, 0x39, 0xBD, 0xDE, 0xDC, 0xC0, 0xDB, 0xBB},  // 8 9 minus OEM7 OEM5 OEM3 OEM4 plus
    {0xBA, 0xDD, 0xBC, 0xBE, 0xBF, 0xE2, 0x41, 0x42},  // OEM1 OEM6 comma period OEM2 OEM102 A B
    {0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A},  // C-J
    {0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52},  // K-R
    {0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A},  // S-Z
    {0x10, 0x11, 0x12, 0x14, 0x15, 0x70, 0x71, 0x72},  // Shift Ctrl Alt Caps Kana F1 F2 F3
    {0x73, 0x74, 0x1B, 0x09, 0x13, 0x08, 0x78, 0x0D},  // F4 F5 Esc Tab Pause BS F9 Enter
    {0x20, 0x24, 0x2D, 0x2E, 0x25, 0x26, 0x28, 0x27},  // Space Home Ins Del Left Up Down Right
    {0x75, 0x76, 0x77, 0x60, 0x61, 0x62, 0x63, 0x64},  // F6 F7 F8 keypad 0-4
    {0x65, 0x66, 0x67, 0x68, 0x69, 0x6D, 0x6E, 0x00},  // keypad 5-9, minus, decimal; none
};

// Signal id of the row select from PPI port C (the id is not examined).
constexpr int32_t KEYBOARD_IN_ROW_SELECT = 0;

class KEYBOARD : public DEVICE {
public:
    static constexpr uint8_t stop_key = 0x13;

    KEYBOARD(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void on_frame() override;
    // The keys themselves are the front end's key_state (saved with it).
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // The row's eight column bits, 0 for a pressed key (to PPI port B), and
    // the STOP key going down (1, to the Z80's NMI).
    OutputList column_outputs;
    OutputList stop_outputs;
    const std::atomic<uint8_t>* keys = nullptr;
    uint8_t row = 0;
    bool stop_held = false;

private:
    bool key_down(uint8_t index) const { return keys[index].load(std::memory_order_relaxed) != 0; }
    void send_row();

    Scheduler& scheduler;
};
