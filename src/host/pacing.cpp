/*
 * Holds the main loop to the frame clock and writes the window caption. Each pass moves a deadline
 * on by one step, refreshes the screen if time is left, sleeps, and about once a second turns the
 * frame counters into a caption and clears them.
 */
#include "host/pacing.h"

#include <cstdio>

#include "ground/host_link.h"

std::string fps_caption(int32_t presented, int32_t emulated) {
    // Adding 0.5 rounds to the nearest: 2 of 3 frames give 67. With no emulated frames the share
    // is 0.
    int percent = emulated > 0 ? static_cast<int>(presented * 100.0 / emulated + 0.5) : 0;
    char text[256];
    std::snprintf(text, sizeof text, "%s - %d fps (%d %%)", window_title, presented, percent);
    return text;
}

std::string recording_caption(int32_t seconds) {
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, " \u25CF REC %d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else std::snprintf(text, sizeof text, " \u25CF REC %d:%02d", seconds / 60, seconds % 60);
    return text;
}

void LoopPacer::after_frame(int frames_run, bool unthrottled, LoopHost& host, HostLink* status) {
    frames_emulated += frames_run;
    uint32_t step = clock.step();

    uint32_t now = host.now_ms();
    // The deadline stands still during unthrottled passes, so it restarts from now when throttling
    // returns.
    if ((was_unthrottled && !unthrottled) || deadline == 0) deadline = now;
    if (!unthrottled) deadline += step;
    was_unthrottled = unthrottled;

    uint32_t sleep = 0;
    // The signed difference stays right when the clock wraps.
    if (static_cast<int32_t>(deadline - now) > 0) {
        frames_presented += host.refresh_screen();
        late_frames = 0;
        now = host.now_ms();
        int32_t remaining = static_cast<int32_t>(deadline - now);
        if (remaining >= 10) sleep = static_cast<uint32_t>(remaining);
    } else if (++late_frames > 10) {
        // The eleventh late pass in a row shows a frame anyway and drops the backlog.
        frames_presented += host.refresh_screen();
        late_frames = 0;
        deadline = host.now_ms();
    }
    host.sleep_ms(sleep);

    now = host.now_ms();
    // Zero means no caption time is set yet; the first pass just sets one.
    if (static_cast<int32_t>(next_caption_time - now) > 0 && next_caption_time != 0) return;
    if (next_caption_time != 0) {
        // The countdown tells a device that repeats a message (the tape's
        // progress) that a second has passed since it was shown.
        if (status) status->status_second_passed();
        const std::string line = host.status_line();
        if (!line.empty()) {
            host.set_caption(std::string(window_title) + " - " + line);
        } else {
            std::string caption =
                fps_caption(host.video_recording() ? frames_emulated : frames_presented, frames_emulated);
            int32_t seconds = host.recording_seconds();
            if (seconds >= 0) caption += recording_caption(seconds);
            host.set_caption(caption);
        }
        next_caption_time += 1000;
        frames_presented = 0;
        frames_emulated = 0;
    }
    if (static_cast<int32_t>(next_caption_time - now) <= 0) next_caption_time = now + 1000;
}
