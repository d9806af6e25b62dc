#include "app/headless.h"

#include <cstdio>

#include "app/console.h"
#include "app/config_file.h"
#include "app/frontend.h"
#include "ground/host_config.h"

namespace {

bool open_media(FRONTEND& fe, const CommandLine& cl) {
    bool ok = true;
    auto fail = [&](const std::string& path) {
        std::fprintf(stderr, "kavtro: cannot open %s\n", path.c_str());
        ok = false;
    };
    if (!cl.cart1.empty() && !fe.insert_cartridge(0, cl.cart1)) fail(cl.cart1);
    if (!cl.cart2.empty() && !fe.insert_cartridge(1, cl.cart2)) fail(cl.cart2);
    if (!cl.tape.empty() && !fe.insert_tape_play(cl.tape)) fail(cl.tape);
    if (!cl.tape_record.empty() && !fe.insert_tape_record(cl.tape_record)) fail(cl.tape_record);
    if (!cl.file.empty()) {
        switch (media_kind_of(cl.file)) {
        case MediaKind::cartridge:
            if (!fe.insert_cartridge(0, cl.file)) fail(cl.file);
            break;
        case MediaKind::tape:
            if (!fe.insert_tape_play(cl.file)) fail(cl.file);
            break;
        case MediaKind::none:
            std::fprintf(stderr, "kavtro: %s: not a cartridge or tape file (by its extension)\n",
                         cl.file.c_str());
            ok = false;
            break;
        }
    }
    return ok;
}

}  // namespace

int run_headless(const CommandLine& cl, const std::string& program_dir, const VideoFactory& video) {
    std::string message;
    if (read_settings(program_dir, host_config, &message) == ConfigStatus::unreadable)
        std::fprintf(stderr, "kavtro: %s; defaults used\n", message.c_str());
    host_config.cpu_speed_setting = cl.cpu_speed;

    install_stop_signals();
    HostParts parts;
    parts.machine = [](FRONTEND& f) { return make_vor2_machine(&f); };
    parts.echo_status = true;
    ConsoleHost* console = nullptr;
    parts.debugger = [&console](FRONTEND& f) {
        auto host = std::make_unique<ConsoleHost>(f);
        console = host.get();
        return std::unique_ptr<DebuggerLink>(std::move(host));
    };
    if (video) parts.video = video;
    FRONTEND fe(program_dir, parts);

    if (!open_media(fe, cl)) return exit_cannot_open;

    // Stopped before the first instruction; a status message says why not.
    if (cl.debugger) console->start_console(0, true);

    // The recordings start after the console, whose opening stops them.
    if (!cl.wav.empty() && !fe.start_sound_recording(cl.wav)) {
        std::fprintf(stderr, "kavtro: cannot write %s\n", cl.wav.c_str());
        return exit_cannot_open;
    }
    if (!cl.video.empty() && !fe.video->start_video_recording(cl.video_fps)) {
        std::fprintf(stderr, "kavtro: cannot write %s\n", cl.video.c_str());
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
        // Every frame counts as presented.
        if (fe.avi_frame_clock > 0 && fe.video->recording()) fe.video->record_video_frames();
        // The console's Q: close it as "Close Debugger" does.
        if (console->take_close_request()) console->stop_console();
    }

    int rc = exit_ok;
    if (!cl.screenshot.empty() && !fe.save_screenshot(cl.screenshot)) {
        std::fprintf(stderr, "kavtro: cannot write %s\n", cl.screenshot.c_str());
        rc = exit_cannot_open;
    }
    // The recordings are completed here, in the order the front end's
    // destruction would, so that a failure to complete one sets the status.
    fe.video->stop_video_recording();
    fe.machine().unload_tape();
    fe.sound->release_sound_output();
    fe.stop_sound_recording();
    if (fe.write_error) rc = exit_cannot_open;
    return rc;
}
