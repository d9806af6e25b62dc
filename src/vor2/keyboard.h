// KEYBOARD: the 11-row x 8-column key matrix behind PPI ports B and C.
//
// The eight keys of the row PPI port C selects (bits 0-3) are read from the
// front end's key_matrix and put on PPI port B, 0 for a pressed key.  Rows
// 11-15 read 0xFF.  The row is sent at every frame and at once when the
// selection changes.  STOP (row 7, column 4) also sends one pulse on the
// frame it goes down (the machine wires it to the Z80's NMI).
#pragma once

#include <atomic>
#include <cstdint>

#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"

// Keys are named by matrix position, row * 8 + column (HostLink::key_matrix);
// the host translates its own key codes into positions.
inline constexpr int key_rows = 11;
inline constexpr int key_columns = HostLink::key_matrix_columns;
constexpr int key_position(int row, int column) { return row * key_columns + column; }

// The legends of the keys at [row][column], as the key-map dialog shows them
// (the punctuation of the Japanese layout; [10][7] has no key).
inline constexpr const char* key_names[key_rows][key_columns] = {
    {"0", "1", "2", "3", "4", "5", "6", "7"},
    {"8", "9", "-", "^", "\\", "@", "[", ";"},
    {":", "]", ",", ".", "/", "_", "A", "B"},
    {"C", "D", "E", "F", "G", "H", "I", "J"},
    {"K", "L", "M", "N", "O", "P", "Q", "R"},
    {"S", "T", "U", "V", "W", "X", "Y", "Z"},
    {"Shift", "Ctrl", "Graph", "Caps", "Kana", "F1", "F2", "F3"},
    {"F4", "F5", "Esc", "Tab", "Stop", "BS", "Select", "Return"},
    {"Space", "Home", "Ins", "Del", "Left", "Up", "Down", "Right"},
    {"F6", "F7", "F8", "Pad 0", "Pad 1", "Pad 2", "Pad 3", "Pad 4"},
    {"Pad 5", "Pad 6", "Pad 7", "Pad 8", "Pad 9", "Pad -", "Pad .", ""},
};

// Signal id of the row select from PPI port C (the id is not examined).
constexpr int32_t KEYBOARD_IN_ROW_SELECT = 0;

class KEYBOARD : public DEVICE {
public:
    // STOP, wired to the Z80's NMI besides its matrix position.
    static constexpr int stop_key = key_position(7, 4);

    KEYBOARD(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void on_frame() override;
    // The keys themselves are the front end's key_matrix (saved with it).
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
    bool key_down(int index) const { return keys[index].load(std::memory_order_relaxed) != 0; }
    void send_row();

    Scheduler& scheduler;
};
