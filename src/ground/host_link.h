// HostLink: the part of the front end that devices see.
//
// Devices reach it through their `frontend` field to read the program
// directory (ROM, clock and sensor files), the machine's settings, the key
// matrix and joystick arrays, and to put a message on the status line.  The
// FRONTEND derives from it; tests use it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The machine's settings, named after their keys in "kavtro.ini".  Changed by
// the desktop's menus (apply_config then tells every device); the scheduler
// also sets the CPU speed a save state brings.
struct MachineSettings {
    // CPU speed x2^n (0..4); set by the Control menu and the command line, never saved.
    int32_t cpu_speed_setting = 0;
    bool WaveShaper = true;  // tapes played through the shaper
    bool DirectLoadMZT = true;
};

class HostLink {
public:
    HostLink() = default;
    explicit HostLink(std::string dir) : program_dir(std::move(dir)) {}
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;
    virtual ~HostLink() = default;

    // Formats a message printf-style into status_text (always NUL-terminated,
    // cut at the buffer's end) and shows it for 4 caption updates.
    void show_status(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Directory of ROM, clock, sensor, key-map and capture files; ends with '/'.
    std::string program_dir;

    MachineSettings settings;

    char status_text[1024] = {};
    // A message counts 4 seconds of its showing down: status_second_passed
    // counts one off and is true while any were left.
    bool status_second_passed() {
        if (status_countdown <= 0) return false;
        --status_countdown;
        return true;
    }
    int32_t status_caption_updates() const { return status_countdown; }
    // No message: an empty text, nothing left for the caption.
    void clear_status() {
        status_text[0] = 0;
        status_countdown = 0;
    }

    // The machine's key matrix in its own numbering, [row * 8 + column] for
    // up to 16 rows of 8: bit 7 held, bits 0-6 frames a timed press still
    // lasts.  The host's key codes are translated into positions before they
    // get here; the debugger console writes timed presses from its own
    // thread, hence atomics.
    static constexpr int key_matrix_columns = 8;
    static constexpr int key_matrix_size = 16 * key_matrix_columns;
    std::atomic<uint8_t> key_matrix[key_matrix_size] = {};
    // Bit 0 up, 1 down, 2 left, 3 right, 4 and up the buttons.
    uint32_t joy_state[2] = {};

    // A file being written could not be completed (a full disk, an I/O
    // error): "<what>: Write error in <path>" goes to the status line and to
    // standard error, and a headless run then ends with exit status 1.
    void report_write_error(const char* what, const std::string& path);
    bool write_error = false;

    // Called by the CPU when it stops for the debugger, so the host sound
    // buffer does not loop stale samples.
    virtual void silence_sound() {}
    // Called by the CPU about every 10 ms while the debugger holds it (on the
    // emulation thread), so a desktop keeps its windows drawn.
    virtual void cpu_held_tick() {}

protected:
    // Called after every status message; the headless front end echoes it.
    virtual void status_shown() {}
    // Called after the status message of a write error.
    virtual void error_shown() {}

private:
    int32_t status_countdown = 0;
};
