// The headless host: the machine without window or sound device, as fast as
// the host allows.  "kavtro.ini" is read but never written; every status
// message also goes to standard error.  The run ends after --frames frames or
// at SIGINT/SIGTERM, in order: screenshot written, video completed, devices
// released (clock file saved when changed, a recorded tape completed), WAV
// completed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/command_line.h"

class FRONTEND;
class VideoRecorder;

// Builds the recorder of --record-video (ready to start at cl.video_fps);
// without one the run records no video.
using VideoFactory = std::function<std::unique_ptr<VideoRecorder>(FRONTEND&)>;

// Returns the process exit code.
int run_headless(const CommandLine& cl, const std::string& program_dir, const VideoFactory& video = {});
