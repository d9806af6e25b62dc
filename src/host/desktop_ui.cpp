#include "host/desktop_ui.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "ground/host_config.h"

bool DesktopUi::init(SDL_Window* window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no layout file of ImGui's own
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    // No input method while the machine has the keyboard; text input is
    // switched on only while a dialog field wants it.
    SDL_StopTextInput();
    text_input = false;
    context = true;
    return true;
}

void DesktopUi::shutdown() {
    if (!context) return;
    renderer_destroyed();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    context = false;
}

void DesktopUi::renderer_created(SDL_Renderer* renderer) {
    if (!context) return;
    ImGui_ImplSDLRenderer_Init(renderer);
    debug_windows.renderer_created(renderer);
    renderer_ready = true;
    have_draw_data = false;
}

void DesktopUi::renderer_destroyed() {
    debug_windows.renderer_destroyed();
    if (renderer_ready) ImGui_ImplSDLRenderer_Shutdown();
    renderer_ready = false;
    have_draw_data = false;
}

void DesktopUi::draw(SDL_Renderer*) {
    if (renderer_ready && have_draw_data) ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

void DesktopUi::process_event(const SDL_Event& event) {
    if (context) ImGui_ImplSDL2_ProcessEvent(&event);
}

int32_t DesktopUi::bar_height() {
    // The default font is 13 pixels; the bar adds the frame padding twice.
    ImGuiStyle style;
    return static_cast<int32_t>(13.0f + style.FramePadding.y * 2.0f);
}

void DesktopUi::frame(MenuBar& bar, bool bar_visible, const std::function<void(int)>& popup_opened,
                      std::vector<int32_t>& commands) {
    if (!renderer_ready) return;
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();

    bool open_now[MenuBar::popup_count] = {};
    if (bar_visible && ImGui::BeginMainMenuBar()) {
        for (int pos = 0; pos < MenuBar::popup_count; ++pos) {
            Popup& popup = bar.popups[pos];
            if (!ImGui::BeginMenu(popup.title.c_str())) continue;
            open_now[pos] = true;
            if (!popup_was_open[pos]) popup_opened(pos);
            for (const MenuItem& item : popup.items) {
                if (item.separator) {
                    ImGui::Separator();
                    continue;
                }
                ImGui::PushID(item.id);
                if (!item.submenu.empty()) {
                    if (ImGui::BeginMenu(item.label.c_str(), item.enabled)) {
                        for (const MenuItem& sub : item.submenu) {
                            ImGui::PushID(sub.id);
                            if (ImGui::MenuItem(sub.label.c_str(), nullptr, sub.checked, sub.enabled))
                                commands.push_back(sub.id);
                            ImGui::PopID();
                        }
                        ImGui::EndMenu();
                    }
                } else if (ImGui::MenuItem(item.label.c_str(), menu_shortcut(item.id), item.checked, item.enabled)) {
                    commands.push_back(item.id);
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::EndMainMenuBar();
    }
    any_popup_open = false;
    for (int pos = 0; pos < MenuBar::popup_count; ++pos) {
        popup_was_open[pos] = open_now[pos];
        any_popup_open |= open_now[pos];
    }

    debug_windows.draw(inspector, host_config.DebugWindow);
    browser_done = browser.draw(&browser_path);
    encoder_result = encoder_dialog.draw();
    ImGui::Render();
    have_draw_data = true;
    bool want_text = ImGui::GetIO().WantTextInput;
    if (want_text != text_input) {
        if (want_text) SDL_StartTextInput();
        else SDL_StopTextInput();
        text_input = want_text;
    }
}
