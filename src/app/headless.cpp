#include "app/headless.h"

#include <cstdio>

#include "app/config_file.h"
#include "app/console.h"
#include "app/frontend.h"
#include "app/start_up.h"

int run_headless(const CommandLine& cl, const std::string& program_dir, const VideoFactory& video) {
    std::string message;
    HostParts parts;
    HostConfig config;
    if (read_settings(program_dir, config, parts.settings, &message) == ConfigStatus::unreadable)
        std::fprintf(stderr, "kavtro: %s; defaults used\n", message.c_str());
    parts.config = &config;

    install_stop_signals();
    parts.echo_status = true;
    ConsoleHost* console = nullptr;
    parts.debugger = [&console](FRONTEND& f) {
        auto host = std::make_unique<ConsoleHost>(f);
        console = host.get();
        return std::unique_ptr<DebuggerLink>(std::move(host));
    };
    if (video) parts.video = video;
    FRONTEND fe(program_dir, parts);

    StartUpHooks hooks;
    hooks.stop_on_failure = true;
    std::vector<std::string> failures;
    if (apply_command_line(fe, console, cl, hooks, &failures) != StartUpResult::ok) {
        for (const std::string& f : failures) std::fprintf(stderr, "kavtro: %s\n", f.c_str());
        return exit_cannot_open;
    }

    bool typing = !cl.type_text.empty();
    int64_t frames = 0;
    while (!stop_requested.load() && (cl.frames < 0 || frames < cl.frames)) {
        if (typing && frames >= cl.type_delay) {
            fe.input().start_paste_text(cl.type_text);
            typing = false;
        }
        frames += fe.run_frame();
        // Every frame counts as presented; without a recording nothing takes
        // the picture.
        if (fe.video().recording()) fe.present_frame();
        // The console's Q: close it as "Close Debugger" does.
        if (console->take_close_request()) console->stop_console();
    }

    int rc = exit_ok;
    if (!cl.screenshot.empty() && !fe.save_screenshot(cl.screenshot)) {
        std::fprintf(stderr, "kavtro: cannot write %s\n", cl.screenshot.c_str());
        rc = exit_cannot_open;
    }
    if (!cl.save_state.empty() && !fe.save_state_file(cl.save_state)) rc = exit_cannot_open;
    // The recordings are completed here, in the order the front end's
    // destruction would, so that a failure to complete one sets the status.
    fe.video().stop_video_recording();
    fe.machine().unload_tape();
    fe.sound().release_sound_output();
    fe.stop_sound_recording();
    if (fe.write_error) rc = exit_cannot_open;
    return rc;
}
