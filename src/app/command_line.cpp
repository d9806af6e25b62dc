/*
 * Turns the program's arguments into a CommandLine and settles which directory holds its data.
 * parse_command_line() checks and converts the options and either fills the result or hands back a
 * text to print with an exit status. resolve_program_dir() then picks the explicit, the portable
 * or the per-user directory, in that order, and old_place_note() words a hint when user files
 * still lie in a build tree. The media helpers sort files by extension, and the signal handler
 * raises a shared flag that the rest of the program can poll to stop in order.
 */
#include "app/command_line.h"

#include "vor2/ram_mapper.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/paste.h"

std::atomic<bool> stop_requested{false};

namespace {

// Only a flag is stored, since very little may be done inside a signal handler; the real shutdown
// is left to whoever reads stop_requested.
void on_stop_signal(int) { stop_requested.store(true); }

// An empty dir would become "/", the root, so the callers rule that out first.
std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// mkdir -p; true when the directory exists afterwards.
bool make_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The error code is not looked at: create_directories also returns false for a directory that
    // was already there, so the test is whether it exists now.
    return is_directory(path);
}

bool ends_with_nocase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test comes first; for a name shorter than the suffix the pointer would lie before
    // the start of the string.
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// The schemes' names, "auto (default), flat, ...".
std::string cart_type_list() {
    std::string out;
    for (const CartScheme& s : cart_schemes) {
        if (!out.empty()) out += ", ";
        out += s.name;
        if (s.type == CartType::auto_detect) out += " (default)";
    }
    return out;
}

std::string help_footer() {
    std::string types;
    for (const CartScheme& s : cart_schemes) {
        std::string name = s.name;
        // Pads each name to 13 columns so that the summaries line up; a longer name would be cut.
        name.resize(13, ' ');
        types += "  " + name + s.summary + "\n";
    }
    return "FILE is opened by its extension: .rom .bin .gg .col .sms .60 .pce go into\n"
           "cartridge slot 1, .wav .cas .p6 .mzt .m12 .mti .mtw .tap are played as a\n"
           "tape.\n"
           "\n"
           "Cartridge types (banked images up to 4 MiB):\n" +
           types +
           "A type named for an image is remembered for it in carts.txt, and auto takes\n"
           "the remembered type first.  Otherwise it takes images of up to 16 KiB as\n"
           "flat, and a larger one whose code writes a banked type's registers (LD\n"
           "(nn),A, or LD HL,nn with LD (HL),r) as that type (up to 64 KiB only with two\n"
           "such writes and the \"AB\" header at its start), else as flat up to 64 KiB\n"
           "and bank16 above.\n"
           "\n"
           "The data directory holds BASIC.ROM, SUB.ROM, RP5C01.BIN, SENSOR.BIN,\n"
           "keycode.cfg, kavtro.ini, carts.txt, save states and the captures.  Without\n"
           "--data-dir (or KAVTRO_DATA_DIR) it is $XDG_DATA_HOME/kavtro/ (by default\n"
           "~/.local/share/kavtro/), created when missing; a program folder that\n"
           "holds kavtro.ini or BASIC.ROM (a portable installation) is used instead.\n"
           "\n"
           "Exit status: 0 done, 1 a file could not be opened or written, 2 bad usage.";
}

}  // namespace

// Works from left to right on bytes: backslash n and a line break become CR, a doubled backslash
// becomes one, and a backslash before anything else stays as it is. Bytes are enough, because no
// byte of a multi-byte UTF-8 character equals a backslash or a line break. The conversion to the
// machine's characters comes last, on the whole text.
std::string decode_type_text(const std::string& text) {
    std::string raw;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            // ++i uses up the second character, so it cannot start another escape: two backslashes
            // followed by n give one backslash and the letter n, not a Return.
            raw.push_back(text[++i] == 'n' ? '\r' : '\\');
        } else if (c == '\n') {
            // CR LF counts once: the CR is the Return.
            if (i == 0 || text[i - 1] != '\r') raw.push_back('\r');
        } else {
            raw.push_back(c);
        }
    }
    return utf8_to_machine_text(raw);
}

// Returns -1 when the program should go on, with out filled; otherwise an exit status, with
// out_text to print and out left untouched. The options write into local variables by reference
// while app.parse() runs, so those must be declared before it and stay in scope.
int parse_command_line(int argc, const char* const* argv, CommandLine& out, std::string& out_text) {
    CLI::App app{"kavtro " KAVTRO_VERSION ": VOR2 home computer emulator with the Radevo Rod", "kavtro"};
    app.footer(help_footer());
    app.set_version_flag("--version", "kavtro " KAVTRO_VERSION);

    // A frame count: decimal digits whose value fits in 63 bits (the
    // converter would otherwise take a longer number as something else).
    const CLI::Validator count_validator(
        [](std::string& text) -> std::string {
            // strtoll alone would accept leading blanks and a sign, so " 5", "+5" and "-5" are
            // refused here by their characters.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
                return "not a whole number: " + text;
            // strtoll sets errno only on failure, so an old ERANGE has to be cleared first.
            // 9223372036854775807 passes; one more is too large.
            errno = 0;
            std::strtoll(text.c_str(), nullptr, 10);
            if (errno == ERANGE) return "too large: " + text;
            return "";
        },
        "");
    CommandLine cl;
    std::string type_raw;
    // The environment variable is used only when the option itself is not given.
    app.add_option("--data-dir", cl.data_dir,
                   "Directory of ROMs, clock and sensor files, keycode.cfg, kavtro.ini and captures")
        ->envname("KAVTRO_DATA_DIR")
        ->type_name("DIR");
    app.add_flag("--headless", cl.headless,
                 "No window and no sound device; kavtro.ini is read but never written; runs as fast as possible");
    app.add_option("--frames", cl.frames, "Run N emulated frames, then shut down in order")
        ->type_name("N")
        ->check(count_validator);
    app.add_option("--screenshot", cl.screenshot,
                   "At exit, write the picture (542 x 454): PNG for a name ending in .png, else BMP")
        ->type_name("FILE");
    app.add_option("--wav,--record-sound", cl.wav, "Record all mixed sound as a 16-bit stereo WAV")->type_name("FILE");
    CLI::Option* video =
        app.add_option("--record-video", cl.video, "Record the whole run as an AVI video of the 542 x 454 picture")
            ->type_name("FILE");
    // needs() makes this option without --record-video a usage error. The empty description keeps
    // the validator's own text out of the help, where the type name already shows the choices.
    app.add_option("--video-fps", cl.video_fps, "Frames per second of --record-video (default 60)")
        ->type_name("60|30|15")
        ->check(CLI::IsMember({60, 30, 15}).description(""))
        ->needs(video);
    app.add_option("--video-codec", cl.video_codec,
                   "FFmpeg encoder of --record-video, e.g. ffv1, mpeg4 or rawvideo (default ffv1)")
        ->type_name("NAME")
        ->needs(video);
    app.add_option("--type", type_raw,
                   "Type TEXT into the machine once it runs; \\n or a line break is Return, \\\\ a backslash")
        ->type_name("TEXT");
    app.add_option("--type-delay", cl.type_delay, "Frames to run before --type starts typing (default 0)")
        ->type_name("N")
        ->check(count_validator);
    app.add_option("--cart1", cl.cart1, "Cartridge image for slot 1")->type_name("FILE");
    app.add_option("--cart2", cl.cart2, "Cartridge image for slot 2")->type_name("FILE");
    std::string cart_type_raw[2] = {"auto", "auto"};
    std::vector<std::string> type_names;
    for (const CartScheme& s : cart_schemes) type_names.emplace_back(s.name);
    app.add_option("--cart1-type", cart_type_raw[0],
                   "Mapping of the cartridge in slot 1 and of FILE: " + cart_type_list())
        ->type_name("TYPE")
        ->check(CLI::IsMember(type_names).description(""));
    app.add_option("--cart2-type", cart_type_raw[1], "Mapping of the cartridge in slot 2: " + cart_type_list())
        ->type_name("TYPE")
        ->check(CLI::IsMember(type_names).description(""));
    app.add_option("--tape", cl.tape, "Tape to play")->type_name("FILE");
    app.add_option("--diska", cl.disk[0], "Disk image (.dsk) for drive A (needs DISK.ROM)")->type_name("FILE");
    app.add_option("--diskb", cl.disk[1], "Disk image (.dsk) for drive B")->type_name("FILE");
    app.add_option("--tape-record", cl.tape_record,
                   "Tape to record (.wav as 8-bit 48000 Hz, anything else as run-length bytes); completed at exit")
        ->type_name("FILE");
    app.add_option("--load-state", cl.load_state,
                   "Load a save state before the first frame (it replaces the media given here)")
        ->type_name("FILE");
    app.add_option("--save-state", cl.save_state, "Write a save state when the run ends")->type_name("FILE");
    app.add_option("--cpu-speed", cl.cpu_speed, "CPU speed x2^N: 0..4 = x1, x2, x4, x8, x16")
        ->type_name("0..4")
        ->check(CLI::Range(0, 4).description(""));
    app.add_option("--ram", cl.ram_kib, "RAM of the memory mapper in KiB: 64, 128 (default), 256 ... 4096")
        ->type_name("KIB")
        ->check(CLI::Validator(
            [](std::string& v) {
                // To CLI11 an empty string from a validator means accepted; any other text is the
                // reason for refusing the value.
                const long kib = std::strtol(v.c_str(), nullptr, 10);
                return RAM_MAPPER::valid_kib(static_cast<uint32_t>(kib)) ? std::string()
                                                                         : "a power of two from 64 to 4096";
            },
            "", ""));
    app.add_flag("--debugger", cl.debugger,
                 "Open the debugger console at start, the CPU stopped before its first instruction "
                 "(commands from standard input when it is a pipe or a file)");
    app.add_option("--symbols", cl.symbols,
                   "Symbol file for the debugger (z80asm --label output, \"name equ 1234h\", \"name = 0x1234\")")
        ->type_name("FILE");
    app.add_option("FILE", cl.file, "Cartridge, tape or disk, opened by its extension")->type_name("");

    // CLI11 reports help and version requests as exceptions too, and their classes derive from
    // ParseError. They must be caught before it, or --help would end as bad usage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out_text = app.help();
        return exit_ok;
    } catch (const CLI::CallForAllHelp&) {
        out_text = app.help("", CLI::AppFormatMode::All);
        return exit_ok;
    } catch (const CLI::CallForVersion& e) {
        out_text = std::string(e.what()) + "\n";
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        // Some messages span several lines; the error is printed as a single one.
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n') c = ' ';
        out_text = "kavtro: " + what + " (see kavtro --help)\n";
        return exit_usage;
    }
    cl.type_text = decode_type_text(type_raw);
    // Names given by the user have already passed the IsMember check, so the result of
    // parse_cart_type is not looked at.
    for (int slot = 0; slot < 2; ++slot) parse_cart_type(cart_type_raw[slot], &cl.cart_type[slot]);
    out = std::move(cl);
    return -1;
}

// The directory of the running program with its final slash, as "/usr/bin/" for "/usr/bin/kavtro";
// empty when the link cannot be read.
std::string executable_dir() {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return "";
    // readlink does not end the text with a zero; the buffer is one byte longer than the limit
    // passed to it to leave room for this one.
    buffer[n] = 0;
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Only works out the name and creates nothing. A relative XDG_DATA_HOME is passed over in favour
// of HOME, as the XDG rules ask, and a relative HOME counts as missing. With neither, the result
// is empty; error may be null when the caller does not want the reason.
std::string default_data_dir(std::string* error) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            if (error) *error = "no data directory: set --data-dir, XDG_DATA_HOME or HOME";
            return "";
        }
        base = std::string(home) + "/.local/share";
    }
    return with_slash(base) + "kavtro/";
}

bool is_portable_dir(const std::string& exe_dir) {
    return !exe_dir.empty() &&
           (is_regular(with_slash(exe_dir) + "kavtro.ini") || is_regular(with_slash(exe_dir) + "BASIC.ROM"));
}

// The result ends with a slash, or is empty with *error set. A directory the user names must
// already exist, so that a mistyped path is reported and not created; only the default one is made
// on demand.
std::string resolve_program_dir(const std::string& explicit_dir, const std::string& exe_dir, std::string* error) {
    if (!explicit_dir.empty()) {
        std::error_code ec;
        // An absolute path stays right even if the working directory changes later. If it cannot
        // be worked out, the path is used as given.
        std::string dir = std::filesystem::absolute(explicit_dir, ec).string();
        if (ec) dir = explicit_dir;
        if (!is_directory(dir)) {
            if (error) *error = "data directory " + explicit_dir + " does not exist";
            return "";
        }
        return with_slash(dir);
    }
    if (is_portable_dir(exe_dir)) return with_slash(exe_dir);
    std::string dir = default_data_dir(error);
    if (dir.empty()) return "";
    if (!make_directories(dir)) {
        if (error) *error = "cannot create data directory " + dir;
        return "";
    }
    return dir;
}

// Gives a note only when three things hold: the program sits in a build tree, user files lie
// beside it, and there is a default data directory elsewhere to move them to. Otherwise the result
// is empty.
std::string old_place_note(const std::string& exe_dir, const std::string& data_dir) {
    if (exe_dir.empty()) return "";
    const std::string dir = with_slash(exe_dir);
    // A build tree: CMake's cache in the folder or one of the three above it.
    std::filesystem::path up(dir);
    // dir ends with a slash, so this first parent_path() only strips it. For "/src/build/bin/" the
    // loop then tests /src/build/bin, /src/build, /src and /. The parent of "/" is "/" again, so
    // it is the level count that ends the loop there.
    up = up.parent_path();
    bool build_tree = false;
    for (int level = 0; level < 4 && !build_tree && !up.empty(); ++level, up = up.parent_path())
        build_tree = is_regular((up / "CMakeCache.txt").string());
    if (!build_tree) return "";
    // The user's own files, as the program used to keep them there.
    static const char* const names[] = {"kavtro.ini", "BASIC.ROM",   "SUB.ROM",  "RP5C01.BIN",
                                        "SENSOR.BIN", "keycode.cfg", "quick.kst"};
    bool found = false;
    for (const char* name : names) found = found || is_regular(dir + name);
    std::error_code ec;
    // The fixed names did not match, so look for save states and captures by extension. Errors go
    // to ec instead of being thrown, and an unreadable directory ends the search with nothing
    // found. The scan stops at the first match.
    for (auto it = std::filesystem::directory_iterator(dir, ec); !found && !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        found = ends_with_nocase(name, ".kst") || ends_with_nocase(name, ".png") || ends_with_nocase(name, ".bmp") ||
                ends_with_nocase(name, ".avi") || (ends_with_nocase(name, ".wav") && it->is_regular_file(ec));
    }
    if (!found) return "";
    std::string target = default_data_dir(nullptr);
    if (target.empty() || target == dir) return "";
    // A plain text comparison: it works because both sides end with a slash, so data_dir should
    // come from resolve_program_dir(). Equal means the build folder is still in use, which calls
    // for the stronger warning.
    if (data_dir == dir)
        return "Data: your files are in the build folder " + dir + ", which make clean deletes; move them to " +
               target + " to keep them";
    return "Data: files of an older start are in " + dir + "; the data directory is now " + target +
           " (move them there)";
}

// The lists are static, so the returned reference stays valid after the call. Entries are lower
// case with their dot; media_kind_of() ignores case when it compares.
const std::vector<std::string>& media_extensions(MediaKind kind) {
    static const std::vector<std::string> carts = {".rom", ".bin", ".gg", ".col", ".sms", ".60", ".pce"};
    static const std::vector<std::string> tapes = {".wav", ".cas", ".p6", ".mzt", ".m12", ".mti", ".mtw", ".tap"};
    static const std::vector<std::string> disks = {".dsk"};
    static const std::vector<std::string> none;
    return kind == MediaKind::cartridge ? carts
           : kind == MediaKind::tape    ? tapes
           : kind == MediaKind::disk    ? disks
                                        : none;
}

// Goes by the end of the name alone and never opens the file: "GAME.ROM" is a cartridge. No
// extension stands in two lists, so the order of the kinds does not affect the answer.
MediaKind media_kind_of(const std::string& path) {
    for (MediaKind kind : {MediaKind::cartridge, MediaKind::tape, MediaKind::disk})
        for (const std::string& ext : media_extensions(kind))
            if (ends_with_nocase(path, ext.c_str())) return kind;
    return MediaKind::none;
}

void install_stop_signals() {
    // The braces zero sa_flags, so SA_RESTART is off: a blocking read interrupted by the signal
    // returns with EINTR instead of resuming, which gives its caller a chance to see
    // stop_requested. The handler also stays installed, so a second Ctrl-C just sets the flag
    // again.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
