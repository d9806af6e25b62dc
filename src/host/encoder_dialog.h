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

    int32_t fps = 0;
    std::string chosen;  // the encoder name after Result::chosen

private:
    bool showing = false;
    bool first_frame = false;
    int selected = 0;
    std::vector<VideoEncoderInfo> encoders;
    bool listed = false;
};
