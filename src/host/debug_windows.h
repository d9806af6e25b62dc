// The Debug menu's windows, drawn with Dear ImGui over the picture: CPU,
// Memory, Video and Sound.  They show what a DebugInspector reads from the
// live machine, each UI frame; the CPU window's buttons and breakpoint edits
// go to the debugger console as its commands.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "app/debug_views.h"

// Where Debug window `window` goes the first time on a screen of width x
// height below a bar of `top` rows, asking for want_w x want_h: two by two
// where the screen has room, else cascaded, within the screen.
struct DebugPlace {
    float x, y, width, height;
};
DebugPlace debug_window_place(int window, float width, float height, float top, float want_w, float want_h);

class DebugWindows {
public:
    enum Window { cpu, memory, video, sound, count };
    static const char* title(int window);

    void renderer_created(SDL_Renderer* renderer);
    void renderer_destroyed();

    // Inside an ImGui frame: the windows whose flag is set; closing one
    // clears its flag.  Nothing is drawn without an inspector.
    void draw(DebugInspector* inspector, bool (&open)[count]);

private:
    struct Texture {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
    };
    // The picture in a texture of its own (made again when its size changed).
    void* upload(Texture& t, const DebugPicture& picture);
    void image(Texture& t, const DebugPicture& picture, float scale);

    void place_first_time(int window, float want_w, float want_h);
    void draw_cpu(DebugInspector& in, bool* open);
    void draw_memory(DebugInspector& in, bool* open);
    void draw_video(DebugInspector& in, bool* open);
    void draw_sound(DebugInspector& in, bool* open);

    SDL_Renderer* renderer_ = nullptr;
    Texture patterns_, names_, sprite_patterns_, sprite_picture_, vram_;

    int space_ = 0;              // memory window: 0 the CPU's view, then the slots
    int32_t edit_address_ = -1;  // the byte being edited, or -1
    char edit_text_[3] = {};
    bool edit_focus_ = false;
    char goto_text_[64] = {};
    bool goto_failed_ = false;
    int32_t scroll_to_ = -1;  // a row to bring into view
    int video_page_ = 0;      // registers, tables, sprites, VRAM
    int sprite_ = 0;          // the sprite shown in the preview
};
