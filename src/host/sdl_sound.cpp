#include "host/sdl_sound.h"

#include "app/frontend.h"

SdlSound::SdlSound(FRONTEND& f) : frontend(f), queue(static_cast<uint32_t>(f.half_frames())) {
    // Once, at the start: the program runs on without sound.
    auto say_silent = [&f] { f.show_status("Sound: no audio device (%s); running silent", SDL_GetError()); };
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        say_silent();
        return;
    }
    SDL_AudioSpec want{};
    want.freq = frontend.sample_rate();
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    // The device takes a quarter of a half (a power of two) per period, so the
    // queue level seen by stream_sound moves in small steps.
    uint16_t period = 32;
    while (period * 8u <= static_cast<uint32_t>(frontend.half_frames()) && period < 4096)
        period = static_cast<uint16_t>(period * 2);
    want.samples = period;
    want.callback = nullptr;
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        say_silent();
        return;
    }
    silence.reset(new int16_t[static_cast<size_t>(frontend.half_frames()) * 4]());  // two halves
}

SdlSound::~SdlSound() { release_sound_output(); }

int32_t SdlSound::stream_sound() {
    if (device == 0) return 0;
    uint32_t silent_bytes = 0;
    HalfQueue::Action action = queue.next(SDL_GetQueuedAudioSize(device), &silent_bytes);
    if (silent_bytes) SDL_QueueAudio(device, silence.get(), silent_bytes);
    switch (action) {
    case HalfQueue::Action::start: SDL_PauseAudioDevice(device, 0); return 0;
    case HalfQueue::Action::refill: {
        FRONTEND::SoundHalf half = frontend.fetch_sound_half();
        SDL_QueueAudio(device, half.samples, queue.half_bytes);
        return half.frames_run;
    }
    case HalfQueue::Action::wait: break;
    }
    return 0;
}

// What is queued would play late after a blocking action: it is replaced by
// as much silence, and the device plays silence until the loop refills.
void SdlSound::silence_sound() {
    if (device == 0) return;
    uint32_t queued = SDL_GetQueuedAudioSize(device);
    SDL_ClearQueuedAudio(device);
    uint32_t silent_bytes = HalfQueue::silence_in_place_of(queued);
    if (silent_bytes > 2 * queue.half_bytes) silent_bytes = 2 * queue.half_bytes;
    if (silent_bytes) SDL_QueueAudio(device, silence.get(), silent_bytes);
}

void SdlSound::release_sound_output() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}
