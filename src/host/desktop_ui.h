// Dear ImGui on the SDL window: the menu bar drawn from MenuBar, the open
// dialog, the Debug windows that are open, and the overlay the screen draws over the picture.
#pragma once

#include <SDL.h>

#include <cfloat>
#include <deque>
#include <functional>
#include <vector>

#include "host/debug_windows.h"
#include "host/encoder_dialog.h"
#include "host/file_browser.h"
#include "host/menu_model.h"
#include "host/sdl_screen.h"

class DesktopUi : public ScreenOverlay {
public:
    bool init(SDL_Window* window);
    // Where ImGui keeps the places and sizes of the Debug windows: read now,
    // written (through a temporary file) at shutdown.
    void use_layout_file(const std::string& path);
    void shutdown();

    void renderer_created(SDL_Renderer* renderer) override;
    void renderer_destroyed() override;
    void draw(SDL_Renderer* renderer, int32_t backdrop_rows = INT32_MAX) override;

    void process_event(const SDL_Event& event);
    // Closes an open menu at the next frame (Escape, focus loss, Alt+Enter).
    void close_menus() { close_menus_request = any_popup_open; }

    // One UI frame.  `popup_opened` runs for a popup (by position) in the
    // frame it opens, before its items are drawn; chosen commands are
    // appended to `commands`.
    void frame(MenuBar& bar, bool bar_visible, const std::function<void(int)>& popup_opened,
               std::vector<int32_t>& commands);

    // Height of the menu bar in pixels.
    static int32_t bar_height();
    bool menu_open() const { return any_popup_open; }
    // A text field of a window has the keyboard.
    bool typing() const { return text_input; }
    bool ready() const { return renderer_ready; }
    // Pointer events wait for a later frame (see `pointer_events`).
    bool input_pending() const { return !pointer_events.empty(); }

    FileBrowser browser;
    // Set by frame() when the browser returned a path.
    bool browser_done = false;
    std::string browser_path;
    // The compressor choice of "Rec 60fps" / "Rec 30fps" / "Rec 15fps";
    // encoder_result is set by frame() when it closed.
    EncoderDialog encoder_dialog;
    EncoderDialog::Result encoder_result = EncoderDialog::Result::none;
    // "● REC 0:12" in red at the right end of the menu bar while a recording
    // runs; empty otherwise.
    std::string recording_text;
    // The disk drives whose motor runs ("A", "B", "AB"): their access light,
    // green at the right end of the menu bar, left of a recording's.
    std::string disk_light;
    // The message lines drawn over the picture, bottom left of `osd_area`
    // (the picture's place in the window), oldest on top.  Drawn by the
    // overlay only: never part of a screenshot or a recording.
    std::vector<std::string> osd_lines;
    // What ImGui draws is drawn into a texture once per UI frame and copied
    // at every present (while Debug windows show, UI frames are fewer than
    // presents).  Translucent edges come out a shade darker than drawn
    // directly; the Debug windows are opaque.
    bool cache_layer = false;
    SDL_Rect osd_area{0, 0, 0, 0};
    // The Debug windows show this machine; debug_window_open (the desktop's
    // DebugWindow settings) says which are open.
    DebugWindows debug_windows;
    bool (*debug_window_open)[DebugWindows::count] = nullptr;
    DebugInspector* inspector = nullptr;

private:
    void key_down(const SDL_Keysym& key);
    void draw_osd();

    bool context = false;
    std::string layout_path;
    bool renderer_ready = false;
    bool have_draw_data = false;
    // The menu bar alone, drawn once into a texture and copied while what
    // ImGui draws stays the same: drawing it in software costs more than
    // the running machine.  Only when everything ImGui draws lies inside
    // the bar (no menu, dialog, window or tooltip open).
    SDL_Texture* bar_texture = nullptr;
    int bar_texture_width = 0;
    std::vector<uint8_t> bar_drawn, bar_now;  // what the texture shows, what ImGui draws now
    bool draw_bar_cached(SDL_Renderer* renderer, const struct ImDrawData* data);
    void drop_bar_texture();
    SDL_Texture* layer_texture = nullptr;
    int layer_width = 0, layer_height = 0;
    uint64_t frames_built = 0, layer_drawn = 0;  // UI frames made, the one the layer shows
    bool draw_layer_cached(SDL_Renderer* renderer, struct ImDrawData* data);
    void drop_layer_texture();
    bool popup_was_open[MenuBar::popup_count] = {};
    bool any_popup_open = false;
    bool text_input = false;
    bool close_menus_request = false;
    // The pointer and buttons as the window's own events place them, taken
    // in their order with at most one button change per frame, so that a
    // press and its release that arrive together are two frames, each at
    // the place it happened.  ImGui's SDL backend reads the global pointer
    // less the window's position, which goes stale when a window manager
    // moves the window without telling SDL, and the buttons as SDL has them
    // now, which can run ahead of the events handled so far.
    struct PointerEvent {
        float x, y;
        int button;  // ImGui's button number; -1 for a move
        bool down;
    };
    std::deque<PointerEvent> pointer_events;
    float pointer_x = -FLT_MAX, pointer_y = -FLT_MAX;
    bool buttons_down[3] = {};
    // The pointer counts where it is over the window or the window has the
    // keyboard (as the backend has it), from the window's events.
    bool pointer_over = false, has_focus = false;
    void take_pointer_events();
};
