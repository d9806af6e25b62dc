#include "host/sdl_screen.h"

#include "host/pacing.h"

SdlScreen::SdlScreen(SDL_Window* w, ScreenOverlay* o, HostConfig& c) : window(w), overlay(o), config(c) {
    use_accel = config.UseD3D9;
    use_vsync = config.WaitVSync;
}

SdlScreen::~SdlScreen() { release_screen(); }

void SdlScreen::free_textures() {
    if (scaled) SDL_DestroyTexture(scaled);
    if (source) SDL_DestroyTexture(source);
    scaled = source = nullptr;
}

void SdlScreen::free_renderer() {
    free_textures();
    if (renderer) {
        if (overlay) overlay->renderer_destroyed();
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
}

void SdlScreen::release_screen() { free_renderer(); }

namespace {

// The GL driver behind an "opengl" or "opengles" renderer, whose context is
// current right after the renderer was made.
bool renders_on_software_gl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || SDL_strncmp(info.name, "opengl", 6) != 0 ||
        !SDL_GL_GetCurrentContext())
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int gl_renderer = 0x1F01;
    return get_string && is_software_gl(reinterpret_cast<const char*>(get_string(gl_renderer)));
}

SDL_Renderer* create_software_renderer(SDL_Window* window, uint32_t flags) {
    // The software path draws into the window's own framebuffer, not into a
    // texture of a hidden accelerated renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_SOFTWARE);
    return renderer ? renderer : SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

}  // namespace

bool SdlScreen::build_renderer(const char** failure) {
    free_renderer();
    accelerated = false;
    uint32_t flags = SDL_RENDERER_TARGETTEXTURE;
    if (use_accel) {
        bool any = false;
        for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && (info.flags & SDL_RENDERER_ACCELERATED)) any = true;
        }
        if (!any) {
            *failure = accel_init_failed;
            return false;
        }
        renderer = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_ACCELERATED);
        if (!renderer) {
            *failure = accel_device_failed;
            return false;
        }
        // An OpenGL that rasterises on the CPU gives nothing the software
        // renderer does not, at several times its cost: draw in software
        // then, and leave the setting as it is.  A render driver named in
        // SDL_RENDER_DRIVER is used as asked.
        if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER) && renders_on_software_gl(renderer)) {
            SDL_DestroyRenderer(renderer);
            renderer = nullptr;
        } else {
            accelerated = true;
        }
    }
    if (!renderer) {
        renderer = create_software_renderer(window, flags);
        if (!renderer) return true;  // nothing left to fall back to: the window stays black
    }
    SDL_RenderSetVSync(renderer, use_vsync ? 1 : 0);
    if (overlay) overlay->renderer_created(renderer);
    return true;
}

bool SdlScreen::build_textures(const char** failure) {
    free_textures();
    if (!renderer) return true;
    // The picture's 0x00RRGGBB pixels as they are: no alpha, so the software
    // renderer copies them without blending or conversion.
    source =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, source_width, source_height);
    if (source && !accelerated) {
        // In software the one streaming texture is scaled by SDL straight to
        // the destination, nearest pixel: a smoothing stretch on the CPU
        // costs a core's half at full HD.
        SDL_SetTextureScaleMode(source, SDL_ScaleModeNearest);
        return true;
    }
    if (source && layout.scaled()) {
        SDL_SetTextureScaleMode(source, SDL_ScaleModeNearest);
        scaled = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                   source_width * layout.scale_x, source_height * layout.scale_y);
        if (scaled) SDL_SetTextureScaleMode(scaled, SDL_ScaleModeLinear);
    } else if (source) {
        SDL_SetTextureScaleMode(source, SDL_ScaleModeNearest);
    }
    if (!source || (layout.scaled() && !scaled)) {
        if (accelerated) {
            *failure = accel_texture_failed;
            return false;
        }
        // Software path without a target texture: stretch the source directly.
        if (source) SDL_SetTextureScaleMode(source, SDL_ScaleModeLinear);
    }
    return true;
}

void SdlScreen::configure_screen(int32_t width, int32_t height, bool win) {
    for (;;) {
        bool changed = false, rebuild_renderer = renderer == nullptr;
        if (width != -1 && (width != client_width || height != client_height)) {
            client_width = width;
            client_height = height;
            changed = true;
        }
        if (win != windowed) {
            windowed = win;
            changed = true;
        }
        if (use_accel != config.UseD3D9) {
            use_accel = config.UseD3D9;
            changed = rebuild_renderer = true;
        }
        if (use_vsync != config.WaitVSync) {
            use_vsync = config.WaitVSync;
            if (renderer) SDL_RenderSetVSync(renderer, use_vsync ? 1 : 0);
        }
        ScreenLayout next = compute_layout(client_width, client_height, config.StretchType, windowed);
        if (!have_layout || next.dest_width != layout.dest_width || next.dest_height != layout.dest_height ||
            next.dest_x != layout.dest_x || next.dest_y != layout.dest_y || next.scale_x != layout.scale_x ||
            next.scale_y != layout.scale_y)
            changed = true;
        layout = next;
        have_layout = true;

        const char* failure = nullptr;
        bool ok = true;
        if (rebuild_renderer) ok = build_renderer(&failure);
        if (ok && (changed || rebuild_renderer)) ok = build_textures(&failure);
        if (!ok) {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, window_title, failure, window);
            config.UseD3D9 = false;
            free_renderer();
            continue;  // again, now on the software renderer
        }
        break;
    }
    frame_ready = false;
    screen_not_ready = false;
}

bool SdlScreen::present_picture(const Picture& picture) {
    if (screen_not_ready || !renderer || !source || !picture.pixels) return false;
    SDL_UpdateTexture(source, nullptr, picture.pixels, picture.pitch_bytes);
    show_source();
    return true;
}

bool SdlScreen::present_machine_picture(MachineLink& machine) {
    if (screen_not_ready || !renderer || !source) return false;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(source, nullptr, &pixels, &pitch) != 0) return present_picture(machine.picture());
    const bool got = machine.copy_picture(static_cast<uint32_t*>(pixels), pitch);
    if (!got)
        for (int32_t y = 0; y < source_height; ++y)
            SDL_memset(static_cast<uint8_t*>(pixels) + y * pitch, 0, source_width * sizeof(uint32_t));
    SDL_UnlockTexture(source);
    if (!got) return false;
    show_source();
    return true;
}

void SdlScreen::show_source() {
    if (scaled) {
        SDL_SetRenderTarget(renderer, scaled);
        SDL_RenderCopy(renderer, source, nullptr, nullptr);
        SDL_SetRenderTarget(renderer, nullptr);
    }
    frame_ready = true;
    paint_screen();
}

void SdlScreen::paint_screen() {
    if (!renderer) return;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    const SDL_Rect dest{layout.dest_x, top + layout.dest_y, layout.dest_width, layout.dest_height};
    if (frame_ready) {
        // Black only around the picture, which covers the rest.
        int width = 0, height = 0;
        if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
            SDL_RenderClear(renderer);
        } else {
            const int right = dest.x + dest.w, bottom = dest.y + dest.h;
            const SDL_Rect around[4] = {{0, 0, width, dest.y},
                                        {0, bottom, width, height - bottom},
                                        {0, dest.y, dest.x, dest.h},
                                        {right, dest.y, width - right, dest.h}};
            for (const SDL_Rect& r : around)
                if (r.w > 0 && r.h > 0) SDL_RenderFillRect(renderer, &r);
        }
        SDL_RenderCopy(renderer, scaled ? scaled : source, nullptr, &dest);
    } else {
        SDL_RenderClear(renderer);
    }
    if (overlay) overlay->draw(renderer, frame_ready ? dest.y : INT32_MAX);
    SDL_RenderPresent(renderer);
}
