// Main-loop pacing: the 17067/1024 ms frame clock, unthrottled frames,
// late-frame skipping, the 10 ms sleep rule and the once-a-second caption.
//
// The loop itself is platform-free: the desktop program hands it a clock, a
// sleep, the screen refresh and the caption setter through LoopHost.
#pragma once

#include <cstdint>
#include <string>

class HostLink;

inline constexpr const char* window_title = "RUVEV UDI2 vizo VOVAD Uvevad Iva";

// 17067/1024 ms per step (about 59.999 Hz), as whole milliseconds 16 or 17
// with the remainder carried in 1/1024 ms, so the clock never drifts.
struct FrameClock {
    int32_t pacing_fraction = 0;
    uint32_t step() {
        pacing_fraction += 17067;
        int32_t ms = pacing_fraction >> 10;
        pacing_fraction -= ms * 1024;
        return static_cast<uint32_t>(ms);
    }
};

class LoopHost {
public:
    virtual ~LoopHost() = default;
    virtual uint32_t now_ms() = 0;  // wraps at 2^32
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual int refresh_screen() = 0;  // frames presented
    virtual void set_caption(const std::string& text) = 0;
    // The messages to show in the caption instead of the fps line; empty
    // when there are none.
    virtual std::string status_line() { return ""; }
    // Seconds a recording has run, or -1 without one; the fps line then
    // ends in " ● REC m:ss".
    virtual int32_t recording_seconds() { return -1; }
    // While a video recording runs the picture is shown at the recording's
    // rate; the fps figure is that of the emulation then.
    virtual bool video_recording() { return false; }
};

class LoopPacer {
public:
    // Everything after run_frame in one pass of the main loop.
    void after_frame(int frames_run, bool unthrottled, LoopHost& host, HostLink* status);

    FrameClock clock;
    int32_t frames_emulated = 0;
    int32_t frames_presented = 0;
    int32_t late_frames = 0;
    uint32_t deadline = 0;
    uint32_t next_caption_time = 0;
    bool was_unthrottled = false;
};

// "%s - %d fps (%d %%)": presented frames and the share of emulated frames
// that were presented, rounded.
std::string fps_caption(int32_t presented, int32_t emulated);
// " ● REC 1:05" for 65 seconds; hours when they come.
std::string recording_caption(int32_t seconds);
