// Host sound on an SDL audio device: 16-bit stereo at the front end's rate,
// fed one half at a time through SDL's queue.  Without a device the program
// runs silent at full speed.
#pragma once

#include <SDL.h>

#include <memory>

#include "app/frontend.h"
#include "host/sound_stream.h"

class SdlSound : public HostSound {
public:
    explicit SdlSound(FRONTEND& frontend);
    ~SdlSound() override;

    int32_t stream_sound() override;
    void silence_sound() override;
    void release_sound_output() override;

    bool ready() const { return device != 0; }

private:
    FRONTEND& frontend;
    HalfQueue queue;
    SDL_AudioDeviceID device = 0;
    std::unique_ptr<int16_t[]> silence;
};
