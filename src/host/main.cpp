// kavtro: the VOR2 with the Radevo Rod, on the desktop or headless.
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/headless.h"
#include "ground/data_file.h"
#include "host/desktop_app.h"
#include "host/recorder.h"

int main(int argc, char** argv) {
    CommandLine cl;
    std::string text;
    int rc = parse_command_line(argc, argv, cl, text);
    if (rc >= 0) {
        std::fputs(text.c_str(), rc == exit_ok ? stdout : stderr);
        return rc;
    }
    rc = check_video_options(cl, text);
    if (rc >= 0) {
        std::fputs(text.c_str(), stderr);
        return rc;
    }
    std::string error;
    std::string dir = resolve_program_dir(cl.data_dir, executable_dir(), &error);
    if (dir.empty()) {
        std::fprintf(stderr, "kavtro: %s\n", error.c_str());
        // A directory that was named but does not exist is a bad value.
        return cl.data_dir.empty() ? exit_cannot_open : exit_usage;
    }
    // What a killed save or recording left there a day ago and more.
    remove_stale_temporaries(dir);
    if (!cl.headless) return run_desktop(cl, dir);
    return run_headless(cl, dir, [](FRONTEND& f) { return std::unique_ptr<VideoRecorder>(make_video_recording(f)); });
}
