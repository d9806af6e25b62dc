// The compressor choice of a new video recording, drawn with Dear ImGui: the
// encoders this FFmpeg offers for AVI files, OK and Cancel.  Modal: the main
// loop pauses the machine while it shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/video_writer.h"

class EncoderDialog {
public:
    // fps: the rate the recording will have; `current` is preselected.
    void open(int32_t fps, const std::string& current);
    bool is_open() const { return showing; }

    enum class Result { none, chosen, cancelled };
    // Draws the dialog; reports once how it was closed.
    Result draw();
    // Enter and Escape from the window's events (a press shorter than a
    // frame still counts).
    void press_enter() { enter_pressed = showing; }
    void press_escape() { escape_pressed = showing; }

    int32_t fps = 0;
    std::string chosen;  // the encoder name after Result::chosen

private:
    bool showing = false;
    bool first_frame = false;
    int selected = 0;
    std::vector<VideoEncoderInfo> encoders;
    bool listed = false;
    bool enter_pressed = false;
    bool escape_pressed = false;
};
