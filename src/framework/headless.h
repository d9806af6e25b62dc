// The headless host: the machine without window or sound device, as fast as
// the host allows.  "kavtro.ini" is read but never written; every status
// message also goes to standard error.  The run ends after --frames frames or
// at SIGINT/SIGTERM, in order: screenshot written, devices released (clock
// file saved when changed, a recorded tape completed), WAV completed.
#pragma once

#include <string>

#include "framework/command_line.h"

// Returns the process exit code.
int run_headless(const CommandLine& cl, const std::string& program_dir);
