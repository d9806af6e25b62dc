// The debugger console: a machine-code monitor on a thread of its own.
//
// It attaches to the main CPU through the machine's DEBUGGER, stops the
// emulation and offers a classic monitor command language: dump, edit and
// search memory, port input and output, registers, unassemble, load and write
// memory images, five kinds of breakpoints, go, trace, reset and a timed key
// press.  The CPU waits inside its step while the console reads a command;
// the two threads meet only in the DEBUGGER's atomic flags, its breakpoint
// tables (edited only while the CPU is held) and the ConsoleLink below.
//
// Where the text goes (ConsoleChannel):
//   standard input is a terminal  that terminal, in raw mode, with ANSI
//                                 colours and a window title
//   standard input is a pipe/file whole lines are read from it (scripts); the
//                                 output goes to standard output, uncoloured
//   otherwise                     an xterm window on a pseudo-terminal that
//                                 the console owns
// Esc (during G and T) is seen on the terminal and through
// ConsoleLink::escape_pressed, which the desktop sets from its own window.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/frontend.h"
#include "debugger/symbols.h"

class DebugTarget;
class DeviceList;
class HostLink;
class Scheduler;

// The text channel of one console session.  Reads never block longer than
// the given time, so the console keeps looking at its quit request.
class ConsoleChannel {
public:
    enum class Kind { terminal, lines };

    // Takes ownership of in_fd and out_fd when `owned` (both may be one fd).
    // terminal: the input is switched to raw mode for the session.
    ConsoleChannel(Kind kind, int in_fd, int out_fd, bool owned, pid_t window_pid = -1);
    ~ConsoleChannel();
    ConsoleChannel(const ConsoleChannel&) = delete;
    ConsoleChannel& operator=(const ConsoleChannel&) = delete;

    Kind kind() const { return kind_; }
    bool colours() const { return kind_ == Kind::terminal; }
    // Up to `size` bytes; 0 when nothing came within `timeout_ms`, -1 at the
    // end of the input (the pipe ended, the terminal window closed).
    int read_some(char* buffer, int size, int timeout_ms);
    void write_text(const char* text, size_t length);
    // A window of our own waits for its first line (xterm's window id).
    bool skip_window_id_line() const { return window_pid_ > 0; }

    // Chooses the channel for this process (see the header comment); null
    // with a reason when none can be opened.
    static std::unique_ptr<ConsoleChannel> open_for_process(std::string* error);
    // Where a window of our own opens, top-left on the screen; set by the
    // desktop before the console starts (unset: where the window manager
    // puts it).
    static void place_window(int x, int y);

private:
    Kind kind_;
    int in_fd_;
    int out_fd_;
    bool owned_;
    pid_t window_pid_;
    bool raw_set_ = false;
    termios saved_{};
};

// The record the host shares with the console thread.
struct ConsoleLink {
    HostLink* frontend = nullptr;          // program_dir for L and W
    HostInput* input = nullptr;            // the keys for "! key"
    DeviceList* machine = nullptr;         // the machine reset
    Scheduler* scheduler = nullptr;        // the CPU
    int cpu_index = 0;                     // only 0, the main CPU, is served
    std::atomic<uint8_t> running{0};       // set by the thread at start, cleared as its last action
    std::atomic<uint8_t> quit_request{0};  // set by the host to make the thread finish
    // Q asks the host to close the console through its "Close Debugger" path.
    std::atomic<uint8_t> close_posted{0};
    // Esc was pressed in the emulator window since the current G or T began.
    std::atomic<uint8_t> escape_pressed{0};
    const std::atomic<bool>* host_stop = nullptr;  // the process is stopping (SIGINT, SIGTERM)
    // The console waits for a command line (the CPU is held).
    std::atomic<uint8_t> reading{0};
    // A command line from the desktop's Debug windows, run as if typed when
    // the console next reads one; empty when none waits.
    std::mutex posted_mutex;
    std::string posted_line;
    // Held by the console thread while it runs a command, so the host's held
    // UI never reads or writes the machine while a command changes it.  A
    // command lets it go while it waits for the CPU to run (T, P, G, UP), so
    // the window answers during a long run of steps.
    std::mutex command_mutex;
    std::unique_ptr<ConsoleChannel> channel;
};

// The thread entry: attach, command loop, detach.
void console_thread(ConsoleLink* link);

// Monitor value syntax: hex (optional sign and 0x), %decimal, 'c', seg:off.
uint32_t parse_value(const char* token);

// Adds a symbol file's symbols; the report names the file as `shown`: lines
// that were not read, and the count loaded (or that it cannot be opened).
std::string load_symbol_file(SymbolTable& symbols, const std::string& path, const std::string& shown);
std::string symbol_file_problems(const SymbolTable::LoadReport& report, const std::string& shown);

// The CPU a console serves: entry cpu_index of the machine's scheduler.
DebugTarget* console_cpu(Scheduler* scheduler, int cpu_index);

// The host side: opens and closes the console for a FRONTEND, which owns it
// as its DebuggerLink (so destruction joins the thread first).
class ConsoleHost : public DebuggerLink {
public:
    explicit ConsoleHost(FRONTEND& frontend);
    ~ConsoleHost() override;

    // "Debug Main CPU".  hold_first: the CPU stops before its next
    // instruction instead of after it (the console opened at start-up).
    // Stops the sound and video recordings when the console opens.  Returns
    // whether a console is open afterwards.
    bool start_console(int cpu_index, bool hold_first = false);
    // --symbols: adds a file's symbols to the debugger's; false when it
    // cannot be opened.  `problems` names the lines that were not read, or
    // why the file was not opened ("not a regular file"; empty when missing).
    bool load_symbols(const std::string& path, std::string* problems);
    // "Close Debugger": asks the thread to finish and joins it.
    void stop_console() override;
    bool console_running() const override { return debugger_active; }

    // The Debug windows' buttons: `line` runs as if typed at the next
    // prompt.  False when no console is open or another line still waits.
    bool post_command(const std::string& line);
    // The console waits at its prompt with the CPU held, no line posted.
    bool at_prompt();
    // While the CPU is held: owns the lock when no console command runs;
    // the host touches the machine only while it does.
    std::unique_lock<std::mutex> lock_when_idle() {
        return std::unique_lock<std::mutex>(link.command_mutex, std::try_to_lock);
    }

    // The console's Q: true once, then the host runs "Close Debugger".
    bool take_close_request() { return link.close_posted.exchange(0) != 0; }
    // Esc key events of the emulator window.  A press is kept until the
    // console looks, so even a quick tap stops G.
    void set_escape(bool down) {
        if (down) link.escape_pressed = 1;
    }

    // Tests and special hosts may supply the channel; by default the
    // process's terminal, standard input or a window of its own.
    std::unique_ptr<ConsoleChannel> (*open_channel)(std::string* error) = &ConsoleChannel::open_for_process;

private:
    FRONTEND& frontend;
    ConsoleLink link;
    std::thread thread;
    bool debugger_active = false;
};
