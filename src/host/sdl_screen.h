// Host screen on SDL_Renderer.
//
// The 542 x 454 host picture goes into a streaming texture.  On an
// accelerated renderer larger sizes are reached by integer pixel replication
// into a render-target texture (nearest filtering), then one linear stretch
// to the exact destination; an unscaled picture is drawn with nearest
// filtering.  The software renderer scales the streaming texture itself,
// nearest pixel, straight to the destination.  The accelerated renderer takes the
// place of the Direct3D path and the software renderer that of the GDI path:
// a failure of the accelerated one is reported once, the setting is cleared
// and the software renderer used.  An OpenGL driver that rasterises on the CPU
// is passed over for the software renderer without touching the setting.
// "Wait Vsync" is the renderer's vsync.
#pragma once

#include <SDL.h>

#include "app/frontend.h"
#include "host/screen_layout.h"

// Drawn over the picture on every present (the menu bar and dialogs).
class ScreenOverlay {
public:
    virtual ~ScreenOverlay() = default;
    virtual void renderer_created(SDL_Renderer* renderer) = 0;
    virtual void renderer_destroyed() = 0;
    // Drawn over the picture; the top `backdrop_rows` rows of the window
    // hold only the black backdrop.
    virtual void draw(SDL_Renderer* renderer, int32_t backdrop_rows) = 0;
};

// Failure messages of the accelerated path.
inline constexpr const char* accel_init_failed = "Failed to initialize the accelerated renderer";
inline constexpr const char* accel_device_failed = "Failed to create an accelerated renderer device";
inline constexpr const char* accel_texture_failed = "Failed to create an accelerated renderer texture";

class SdlScreen : public HostScreen {
public:
    // The renderer, vsync and stretch follow config (UseD3D9, WaitVSync,
    // StretchType) at each configure_screen; UseD3D9 is cleared when the
    // accelerated renderer cannot be made.
    SdlScreen(SDL_Window* window, ScreenOverlay* overlay, HostConfig& config);
    ~SdlScreen() override;

    // Client area below the menu bar when `top` is the bar's height.
    void configure_screen(int32_t width, int32_t height, bool windowed) override;
    bool present_picture(const Picture& picture) override;
    // The machine writes the picture straight into the streaming texture.
    bool present_machine_picture(MachineLink& machine) override;
    void release_screen() override;

    // Draws the prepared picture and the overlay, and presents.
    void paint_screen();
    // Rows above the picture's client area (the menu bar in a window).
    void set_top(int32_t rows) { top = rows; }
    // Where the picture lies in the window.
    SDL_Rect picture_rect() const {
        return {layout.dest_x, top + layout.dest_y, layout.dest_width, layout.dest_height};
    }

    SDL_Renderer* renderer = nullptr;
    bool use_accel = false;    // the setting the renderer was built for
    bool accelerated = false;  // the renderer in use is an accelerated one
    bool use_vsync = false;
    bool screen_not_ready = true;
    bool frame_ready = false;
    int32_t client_width = 0;
    int32_t client_height = 0;
    bool windowed = true;
    ScreenLayout layout;

private:
    // The picture now in the source texture, scaled when it is, then painted.
    void show_source();
    bool build_renderer(const char** failure);
    bool build_textures(const char** failure);
    void free_textures();
    void free_renderer();

    SDL_Window* window;
    ScreenOverlay* overlay;
    HostConfig& config;
    SDL_Texture* source = nullptr;
    SDL_Texture* scaled = nullptr;
    int32_t top = 0;
    bool have_layout = false;
};
