// The desktop program: the SDL window with its menu bar, the main loop and
// the commands of the menus.
//
// Start-up: window of a 542 x 454 picture area below the menu bar, centred
// on the desktop; the full-screen mode list; the start-up screen command from
// WindowMode; the FRONTEND with the SDL screen, sound and input; the
// command-line file.  The loop handles every pending event first, then runs
// one pass: run_frame, the frame clock, presenting or skipping, the caption.
// Closing the window (or SIGINT / SIGTERM) leaves full screen, destroys the
// FRONTEND (recordings completed, clock file saved) and saves "kavtro.ini".
#pragma once

#include <string>

struct CommandLine;

// Runs until the window closes; returns the exit code.  "kavtro.ini" has been
// read before.
int run_desktop(const CommandLine& cl, const std::string& program_dir);
