// What the command line asks of a front end that was just built, the same
// for the headless runner and the desktop: the CPU speed, the cartridge
// types, the media (FILE by its extension), the debugger's symbols, a save
// state (which replaces those media), the debugger console holding the CPU
// before its first instruction, then the recordings of the whole run (after
// the console, whose opening stops them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"

class FRONTEND;
class ConsoleHost;

struct StartUpHooks {
    // The path a media file is opened under (the desktop makes it absolute);
    // unchanged when empty.
    std::function<std::string(const std::string&)> media_path;
    // FILE was opened by its extension as `kind` under `path` (the desktop
    // adds it to its recent lists); not called when it could not be opened.
    std::function<void(MediaKind kind, const std::string& path)> file_opened;
    // A failure ends the start-up after the step it happened in: the media,
    // the sound recording, the video recording (the program then exits with
    // status 1, the headless runner and the desktop alike).
    bool stop_on_failure = false;
    // A medium of the command line could not be opened: the line to show,
    // "Cart1: cannot open game.rom: No such file or directory".
    std::function<void(const std::string& message)> open_failed;
};

// Why a file cannot be opened as a medium: the system's reason, "not a
// regular file", or, for a file that opens, what is wrong with it as the
// given kind ("larger than 4 MiB" for a cartridge, else "not a cartridge
// image" / "not a tape image" / "not a disk image").
std::string cannot_open_reason(const std::string& path, MediaKind kind);

enum class StartUpResult {
    ok,
    failed,         // something could not be opened or written
    state_refused,  // the save state was refused: the start-up ended there
};

// One line per failure in `failures` ("cannot open PATH", ...).  The front
// end's status line tells of each failure too.
StartUpResult apply_command_line(FRONTEND& frontend, ConsoleHost* console, const CommandLine& cl,
                                 const StartUpHooks& hooks, std::vector<std::string>* failures);
