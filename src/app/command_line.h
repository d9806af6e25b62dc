// The command line: kavtro [options] [FILE].
//
// FILE is opened by its extension like a dropped file (a cartridge into slot 1
// or a tape to play).  Options name the data directory, choose headless mode,
// the number of frames to run, capture files, text to type, media and the CPU
// speed.  parse_command_line only reads the arguments; the data directory is
// resolved (and created when it is the per-user default) by
// resolve_program_dir.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/cart_type.h"

struct CommandLine {
    std::string data_dir;  // --data-dir or $KAVTRO_DATA_DIR; empty = default
    bool headless = false;
    int64_t frames = -1;  // --frames; -1 = until stopped
    std::string screenshot;
    std::string wav;
    std::string type_text;   // --type, escapes already decoded
    int64_t type_delay = 0;  // --type-delay: frames before typing starts
    std::string cart1, cart2, tape, tape_record;
    std::string disk[2];                                                     // --diska, --diskb
    CartType cart_type[2] = {CartType::auto_detect, CartType::auto_detect};  // --cart1-type, --cart2-type
    int32_t cpu_speed = 0;
    int32_t ram_kib = 0;      // --ram: the memory mapper's size; 0 = the configured one
    bool debugger = false;    // --debugger: the console opens at start
    std::string symbols;      // --symbols: the debugger's symbol file
    std::string video;        // --record-video: AVI of the whole run
    int32_t video_fps = 60;   // --video-fps: 60, 30 or 15
    std::string video_codec;  // --video-codec: FFmpeg encoder; empty = default
    std::string save_state;   // --save-state: written when the run ends
    std::string load_state;   // --load-state: loaded before the first frame
    std::string file;
};

// Exit codes of the program.
constexpr int exit_ok = 0;
constexpr int exit_cannot_open = 1;
constexpr int exit_usage = 2;

// Parses argv into out.  Returns -1 when the program should run; otherwise
// the exit code (0 after --help or --version, printed to `out_text`; 2 after a
// bad option or value, with a one-line message in `out_text`).
int parse_command_line(int argc, const char* const* argv, CommandLine& out, std::string& out_text);

// --type text: "\n" (two characters) and a real line break stand for Return,
// "\\" for a backslash; UTF-8 goes to the machine's code page.
std::string decode_type_text(const std::string& text);

// The directory of the running executable, ending with '/'; empty if unknown.
std::string executable_dir();

// The program directory, ending with '/'.  An explicit directory must exist.
// Otherwise the executable's directory when it holds "kavtro.ini" or
// "BASIC.ROM" (a portable installation), else the default data directory,
// created when missing.  On failure returns empty with a one-line reason in
// *error.
std::string resolve_program_dir(const std::string& explicit_dir, const std::string& exe_dir, std::string* error);
// $XDG_DATA_HOME/kavtro/, by default ~/.local/share/kavtro/; empty (with a
// reason) without either variable.
std::string default_data_dir(std::string* error);
// When the program runs from a build tree (CMakeCache.txt in its folder or
// up to three above) whose folder holds the user's files (settings, ROMs,
// clock memory, states, captures), the note that tells where to move them;
// else empty.  Nothing is moved.
std::string old_place_note(const std::string& exe_dir, const std::string& data_dir);

enum class MediaKind { none, cartridge, tape, disk };
// By extension, without regard to case: ".rom" ".bin" ".gg" ".col" ".sms"
// ".60" ".pce" are cartridges; ".wav" ".cas" ".p6" ".mzt" ".m12" ".mti"
// ".mtw" ".tap" tapes, ".dsk" disks.
MediaKind media_kind_of(const std::string& path);
// The extensions of a kind, as above, in lower case.
const std::vector<std::string>& media_extensions(MediaKind kind);

// Set by SIGINT and SIGTERM once install_stop_signals() ran.
extern std::atomic<bool> stop_requested;
void install_stop_signals();
