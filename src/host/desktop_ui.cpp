/*
 * Builds the ImGui user interface with menu bar, on-screen messages, dialogs and Debug windows,
 * and paints it over the picture. Events come in through process_event, which queues pointer
 * changes and hands keys to the open menu or dialog; frame() then turns the queue and the menu
 * tables into draw data and a list of chosen command ids. draw() may run many times for one
 * frame() and copies cached textures where it can. init comes first, then renderer_created; the
 * textures belong to that renderer, so renderer_destroyed has to run before it goes away.
 */
#include "host/desktop_ui.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_internal.h>

#include <cctype>
#include <cfloat>
#include <cstring>

#include "ground/data_file.h"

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
    // Mirrors whether SDL text input is on; frame() compares against it and calls SDL only on a
    // change, so it has to match the stop just made.
    text_input = false;
    context = true;
    return true;
}

// The path is remembered even without a context, but loading needs one, so call this after init to
// get the saved layout back. shutdown() writes to the same path; an empty path means nothing is
// saved.
void DesktopUi::use_layout_file(const std::string& path) {
    layout_path = path;
    if (!context) return;
    std::vector<uint8_t> text(64 * 1024);
    const DataFile file = read_data_file(path, text.data(), text.size());
    if (file.opened && file.got > 0)
        ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(text.data()), file.got);
}

// Order matters: the layout is read out of the context, and both backends shut down, before the
// context is destroyed. Clearing `context` makes a second call return at once.
void DesktopUi::shutdown() {
    if (!context) return;
    if (!layout_path.empty()) {
        size_t size = 0;
        const char* text = ImGui::SaveIniSettingsToMemory(&size);
        if (text && size > 0) write_data_file(layout_path, reinterpret_cast<const uint8_t*>(text), size);
    }
    renderer_destroyed();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    context = false;
}

// Draw data built before this call may refer to textures of an earlier renderer, so have_draw_data
// is cleared and draw() paints nothing until frame() has run again.
void DesktopUi::renderer_created(SDL_Renderer* renderer) {
    if (!context) return;
    ImGui_ImplSDLRenderer_Init(renderer);
    debug_windows.renderer_created(renderer);
    renderer_ready = true;
    have_draw_data = false;
}

// Call it while the SDL renderer still exists, because the cached textures are destroyed here and
// SDL frees a renderer's textures along with it. Calling it twice is harmless: the texture
// pointers are null and renderer_ready is false by then.
void DesktopUi::renderer_destroyed() {
    drop_bar_texture();
    drop_layer_texture();
    debug_windows.renderer_destroyed();
    if (renderer_ready) ImGui_ImplSDLRenderer_Shutdown();
    renderer_ready = false;
    have_draw_data = false;
}

// Tries the cheapest way first: the bar texture if the backdrop covers the whole bar, then the
// full-size layer if cache_layer is set, then plain ImGui rendering. Both helpers return false
// when they could not paint, so the next way takes over. `backdrop_rows` is the number of black
// rows at the top; with a bar of 19 pixels, 18 rows are too few for the bar texture.
void DesktopUi::draw(SDL_Renderer* renderer, int32_t backdrop_rows) {
    if (!renderer_ready || !have_draw_data) return;
    ImDrawData* data = ImGui::GetDrawData();
    // The bar's edges are translucent: its texture, drawn on black, stands
    // for it only where it lies on the black backdrop.
    if (backdrop_rows >= bar_height() && draw_bar_cached(renderer, data)) return;
    if (!cache_layer || !draw_layer_cached(renderer, data)) ImGui_ImplSDLRenderer_RenderDrawData(data);
}

// Everything ImGui draws, drawn into a texture of its own once per UI frame
// and copied over the picture at every present: while Debug windows show,
// UI frames come 20 times a second.
bool DesktopUi::draw_layer_cached(SDL_Renderer* renderer, ImDrawData* data) {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) return false;
    if (!layer_texture || layer_width != width || layer_height != height) {
        drop_layer_texture();
        layer_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
        if (!layer_texture) return false;
        // Blending lets the picture show through wherever ImGui left the layer transparent.
        SDL_SetTextureBlendMode(layer_texture, SDL_BLENDMODE_BLEND);
        layer_width = width;
        layer_height = height;
        // frames_built is at least 1 once there is draw data, so 0 marks the new texture as not
        // yet drawn.
        layer_drawn = 0;
    }
    if (layer_drawn != frames_built) {
        // The caller's render target and draw colour are renderer state, so both are saved and put
        // back around the repaint; otherwise later drawing would land in the layer or in the wrong
        // colour.
        SDL_Texture* target = SDL_GetRenderTarget(renderer);
        if (SDL_SetRenderTarget(renderer, layer_texture) != 0) {
            drop_layer_texture();
            return false;
        }
        Uint8 r, g, b, a;
        SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
        // Cleared to zero alpha rather than black, which would hide the picture under the layer.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, r, g, b, a);
        ImGui_ImplSDLRenderer_RenderDrawData(data);
        SDL_SetRenderTarget(renderer, target);
        layer_drawn = frames_built;
    }
    SDL_RenderCopy(renderer, layer_texture, nullptr, nullptr);
    return true;
}

void DesktopUi::drop_layer_texture() {
    if (layer_texture) SDL_DestroyTexture(layer_texture);
    layer_texture = nullptr;
    layer_width = layer_height = 0;
    layer_drawn = 0;
}

void DesktopUi::drop_bar_texture() {
    if (bar_texture) SDL_DestroyTexture(bar_texture);
    bar_texture = nullptr;
    bar_texture_width = 0;
    // Empty bytes never match a bar that has something to draw, so the next draw_bar_cached call
    // repaints.
    bar_drawn.clear();
}

// Compares the bytes of the current draw data with those last painted and repaints the texture
// only if they differ. An open menu, a dialog or an on-screen message puts geometry below the bar
// and makes this return false, which sends draw() to the other ways.
bool DesktopUi::draw_bar_cached(SDL_Renderer* renderer, const ImDrawData* data) {
    const int height = bar_height();
    const int width = static_cast<int>(data->DisplaySize.x);
    // The texture is copied to the top left corner at its own size, which is right only if ImGui's
    // display starts at 0,0.
    if (!data->Valid || width <= 0 || data->DisplayPos.x != 0.0f || data->DisplayPos.y != 0.0f) return false;
    // What is drawn, as bytes: every command with its clip rectangle,
    // texture and geometry.  Geometry reaching below the bar (past the
    // transparent fringe of its lower edge) is drawn as usual; clip
    // rectangles may (the bar's background is clipped to the whole window).
    bar_now.clear();
    auto add = [this](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bar_now.insert(bar_now.end(), b, b + n);
    };
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        if (list->CmdBuffer.empty() || list->IdxBuffer.empty()) continue;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // A callback can draw anything, and its result can't be told from bytes, so such a
            // frame isn't cached.
            if (cmd.UserCallback) return false;
            add(&cmd.ClipRect, sizeof cmd.ClipRect);
            const ImTextureID texture = cmd.GetTexID();
            add(&texture, sizeof texture);
            add(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            add(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            add(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.pos.y > static_cast<float>(height) + 1.5f) return false;
        add(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
        add(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
    }
    if (bar_now.empty()) return true;  // nothing drawn at all (full screen, bar hidden)
    // Only the width is checked, as bar_height() gives the same value on each call.
    if (!bar_texture || bar_texture_width != width) {
        drop_bar_texture();
        // This format has no alpha: the bar is painted on opaque black and covers what lies
        // beneath it when copied.
        bar_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, width, height);
        if (!bar_texture) return false;
        bar_texture_width = width;
    }
    if (bar_now != bar_drawn) {
        SDL_Texture* target = SDL_GetRenderTarget(renderer);
        if (SDL_SetRenderTarget(renderer, bar_texture) != 0) {
            drop_bar_texture();
            return false;
        }
        Uint8 r, g, b, a;
        SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, r, g, b, a);
        ImGui_ImplSDLRenderer_RenderDrawData(const_cast<ImDrawData*>(data));
        SDL_SetRenderTarget(renderer, target);
        // Swapping keeps the new bytes for the next comparison and leaves the old buffer's memory
        // for reuse; bar_now is cleared before it is filled again.
        bar_drawn.swap(bar_now);
    }
    const SDL_Rect area{0, 0, width, height};
    SDL_RenderCopy(renderer, bar_texture, nullptr, &area);
    return true;
}

void DesktopUi::process_event(const SDL_Event& event) {
    if (!context) return;
    ImGui_ImplSDL2_ProcessEvent(&event);
    switch (event.type) {
    case SDL_MOUSEMOTION:
        // Mouse motion that SDL makes up from touches is not queued. A button value of -1 marks an
        // entry as pure motion.
        if (event.motion.which != SDL_TOUCH_MOUSEID)
            pointer_events.push_back(
                {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y), -1, false});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int button = event.button.button == SDL_BUTTON_LEFT     ? 0
                     : event.button.button == SDL_BUTTON_RIGHT  ? 1
                     : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
        // Buttons other than left, right and middle are dropped here, so the value can index
        // buttons_down without a further check. The position goes along, so a click lands where it
        // was made even if no motion came before it.
        if (button >= 0)
            pointer_events.push_back({static_cast<float>(event.button.x), static_cast<float>(event.button.y), button,
                                      event.type == SDL_MOUSEBUTTONDOWN});
        break;
    }
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_ENTER: pointer_over = true; break;
        case SDL_WINDOWEVENT_LEAVE: pointer_over = false; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: has_focus = true; break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            has_focus = false;
            // Menus don't stay open over a window that has lost the keyboard.
            close_menus();
            break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:  // the textures lost what they showed
        bar_drawn.clear();
        layer_drawn = 0;
        break;
    case SDL_KEYDOWN: key_down(event.key.keysym); break;
    default: break;
    }
}

// Keys the open menu or dialog acts on, taken from the events themselves.
void DesktopUi::key_down(const SDL_Keysym& key) {
    if (key.scancode == SDL_SCANCODE_ESCAPE && any_popup_open) {
        close_menus();
        return;
    }
    if (encoder_dialog.is_open()) {
        if (key.scancode == SDL_SCANCODE_ESCAPE) encoder_dialog.press_escape();
        else if (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER)
            encoder_dialog.press_enter();
        return;
    }
    // Combinations with Ctrl, Alt or the GUI key are not for the browser. Shift is let through,
    // and key.sym is still the unshifted key, so Shift+A arrives as 'a'.
    if (!browser.is_open() || (key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI))) return;
    switch (key.scancode) {
    case SDL_SCANCODE_ESCAPE: browser.press(BrowserKey::escape); break;
    case SDL_SCANCODE_UP: browser.press(BrowserKey::up); break;
    case SDL_SCANCODE_DOWN: browser.press(BrowserKey::down); break;
    case SDL_SCANCODE_PAGEUP: browser.press(BrowserKey::page_up); break;
    case SDL_SCANCODE_PAGEDOWN: browser.press(BrowserKey::page_down); break;
    case SDL_SCANCODE_HOME: browser.press(BrowserKey::home); break;
    case SDL_SCANCODE_END: browser.press(BrowserKey::end); break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: browser.press(BrowserKey::enter); break;
    case SDL_SCANCODE_BACKSPACE: browser.press(BrowserKey::backspace); break;
    case SDL_SCANCODE_TAB: browser.press(BrowserKey::tab); break;
    default:
        // The range check has to come first: std::isalnum is defined only for unsigned char values
        // and EOF, while SDL's codes for keys without a character are far larger.
        if (key.sym < 128 && std::isalnum(key.sym)) browser.press(BrowserKey::letter, static_cast<char>(key.sym));
        break;
    }
}

namespace {

// Marks the default font has no glyph for, drawn as shapes the width of a
// letter; every other character is the font's.
enum class Mark { none, dot, play, minus };

// Sets `length` only on a match. Near the end of the text, compare() sees fewer bytes than the
// mark has and reports a difference, so nothing is read past the end.
Mark mark_at(const std::string& text, size_t i, size_t* length) {
    static constexpr struct {
        const char* utf8;
        Mark mark;
    } marks[] = {{"\u25CF", Mark::dot}, {"\u25B6", Mark::play}, {"\u2212", Mark::minus}};
    for (const auto& m : marks) {
        size_t n = std::strlen(m.utf8);
        if (text.compare(i, n, m.utf8) == 0) {
            *length = n;
            return m.mark;
        }
    }
    return Mark::none;
}

// Draws `text` at `at` (or only measures it with a null list); returns its width.
float marked_text(ImDrawList* list, ImVec2 at, ImU32 colour, const std::string& text) {
    const float size = ImGui::GetFontSize();
    const float mark_width = ImGui::CalcTextSize("M").x;
    float x = at.x;
    size_t run = 0;
    auto flush = [&](size_t end) {
        if (end > run) {
            if (list) list->AddText(ImVec2(x, at.y), colour, text.data() + run, text.data() + end);
            x += ImGui::CalcTextSize(text.data() + run, text.data() + end).x;
        }
    };
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        // The marks start with a byte above 0x7F, so plain ASCII skips the lookup. The cast is
        // needed because char may be signed, and such bytes would then compare as negative.
        const Mark mark = static_cast<unsigned char>(text[i]) >= 0x80 ? mark_at(text, i, &length) : Mark::none;
        if (mark == Mark::none) {
            ++i;
            continue;
        }
        flush(i);
        if (list) {
            const float cx = x + mark_width * 0.5f, cy = at.y + size * 0.5f;
            if (mark == Mark::dot) list->AddCircleFilled(ImVec2(cx, cy), size * 0.3f, colour);
            else if (mark == Mark::play)
                list->AddTriangleFilled(ImVec2(x + 1.0f, cy - size * 0.35f), ImVec2(x + 1.0f, cy + size * 0.35f),
                                        ImVec2(x + mark_width, cy), colour);
            else list->AddRectFilled(ImVec2(x + 1.0f, cy - 0.5f), ImVec2(x + mark_width - 1.0f, cy + 0.5f), colour);
        }
        x += mark_width;
        i += length;
        run = i;
    }
    flush(text.size());
    return x - at.x;
}

// A message wider than `width` is broken after a space or a slash, or
// anywhere when a piece has neither.
void wrap_into(const std::string& text, float width, std::vector<std::string>& out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.size();
        if (marked_text(nullptr, ImVec2(0, 0), 0, text.substr(start)) > width) {
            // Starting `fit` one byte ahead ensures progress even if a single character is wider
            // than `width`; otherwise the loop would never end.
            size_t fit = start + 1, brk = std::string::npos;
            for (size_t i = start + 1; i < text.size(); ++i) {
                if (marked_text(nullptr, ImVec2(0, 0), 0, text.substr(start, i + 1 - start)) > width) break;
                fit = i + 1;
                if (text[i] == ' ' || text[i] == '/') brk = i + 1;
            }
            end = brk != std::string::npos ? brk : fit;
            // Never inside a UTF-8 sequence.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        }
        out.push_back(text.substr(start, end - start));
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
}

}  // namespace

// White on a dark, nearly opaque band: readable over any picture.
void DesktopUi::draw_osd() {
    if (osd_lines.empty() || osd_area.w <= 0 || osd_area.h <= 0) return;
    const float margin = 4.0f, pad = 3.0f;
    std::vector<std::string> rows;
    // The width left for text is the area less margin and padding on both sides, 14 pixels in all.
    for (const std::string& line : osd_lines)
        wrap_into(line, static_cast<float>(osd_area.w) - 2 * (margin + pad), rows);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const float line_height = ImGui::GetFontSize() + 4.0f;
    // The rows are stacked up from the bottom edge, so their number has to be known first. With a
    // 13-pixel font a row is 17 high, and three rows start 55 pixels above the bottom of the area.
    float y = static_cast<float>(osd_area.y + osd_area.h) - margin - line_height * static_cast<float>(rows.size());
    for (const std::string& row : rows) {
        const float x = static_cast<float>(osd_area.x) + margin;
        const float width = marked_text(nullptr, ImVec2(0, 0), 0, row);
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + width + 2 * pad, y + line_height), IM_COL32(0, 0, 0, 200), 2.0f);
        marked_text(list, ImVec2(x + pad, y + 2.0f), IM_COL32(255, 255, 255, 255), row);
        y += line_height;
    }
}

// Uses a default ImGuiStyle instead of the context's, so it works before init() too. The default
// vertical padding is 3, which gives 13 + 2 * 3 = 19.
int32_t DesktopUi::bar_height() {
    // The default font is 13 pixels; the bar adds the frame padding twice.
    ImGuiStyle style;
    return static_cast<int32_t>(13.0f + style.FramePadding.y * 2.0f);
}

// Applies motions up to and including the first press or release. If a quick click queues both
// between two frames, this frame sees the press and the next one the release; taken together they
// would cancel out and the click would be lost.
void DesktopUi::take_pointer_events() {
    bool changed = false;
    while (!pointer_events.empty()) {
        const PointerEvent& e = pointer_events.front();
        if (changed) break;  // whatever follows a press or release waits a frame
        pointer_x = e.x;
        pointer_y = e.y;
        if (e.button >= 0) {
            buttons_down[e.button] = e.down;
            changed = true;
        }
        pointer_events.pop_front();
    }
}

// Runs one UI frame and appends the ids of chosen items to `commands`, leaving it to the caller to
// carry them out. popup_opened is called once as a menu goes from closed to open.
void DesktopUi::frame(MenuBar& bar, bool bar_visible, const std::function<void(int)>& popup_opened,
                      std::vector<int32_t>& commands) {
    if (!renderer_ready) return;
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    take_pointer_events();
    ImGuiIO& io = ImGui::GetIO();
    bool any_down = false;
    // Written after the SDL backend's NewFrame and before ImGui::NewFrame, so that ImGui works
    // with the queued state. The line both copies each button and notes whether one is held.
    for (int i = 0; i < 3; ++i) any_down |= io.MouseDown[i] = buttons_down[i];
    // A held button keeps the position valid outside the window, so a drag goes on there. -FLT_MAX
    // is ImGui's value for having no mouse.
    const bool available = pointer_x != -FLT_MAX && (pointer_over || has_focus || any_down);
    io.MousePos = available ? ImVec2(pointer_x, pointer_y) : ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    if (close_menus_request) {
        ImGui::ClosePopupsExceptModals();
        close_menus_request = false;
    }

    // Stays all false while the bar is hidden, so its menus count as closed and popup_opened is
    // called again when one is next opened.
    bool open_now[MenuBar::popup_count] = {};
    if (bar_visible && ImGui::BeginMainMenuBar()) {
        for (int pos = 0; pos < MenuBar::popup_count; ++pos) {
            Popup& popup = bar.popups[pos];
            if (!ImGui::BeginMenu(popup.title.c_str())) continue;
            open_now[pos] = true;
            // Called before the items are gone through, so changes it makes to this popup's items
            // show in the same frame.
            if (!popup_was_open[pos]) popup_opened(pos);
            for (const MenuItem& item : popup.items) {
                if (item.separator) {
                    ImGui::Separator();
                    continue;
                }
                // ImGui tells items apart by label; the pushed id keeps equal labels from
                // clashing.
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
                if (!item.tooltip.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", item.tooltip.c_str());
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        if (!disk_light.empty()) {
            const ImVec4 green(0.3f, 1.0f, 0.35f, 1.0f);
            const std::string text = "Disk " + disk_light;
            // Room for the recording text and its dot, which stand to the right of the disk light.
            // At a font size of 13, a text 70 pixels wide reserves 70 + 26 = 96.
            const float right = recording_text.empty()
                                    ? 0.0f
                                    : ImGui::CalcTextSize(recording_text.c_str()).x + 2 * ImGui::GetFontSize();
            ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::CalcTextSize(text.c_str()).x - right -
                            ImGui::GetStyle().WindowPadding.x);
            ImGui::TextColored(green, "%s", text.c_str());
        }
        if (!recording_text.empty()) {
            // The font has no "●": the dot is drawn.
            const ImVec4 red(1.0f, 0.25f, 0.2f, 1.0f);
            const float size = ImGui::GetFontSize();
            // Clear of the bar's right edge, which clips what reaches it.
            float width = ImGui::CalcTextSize(recording_text.c_str()).x + size;
            const ImGuiStyle& style = ImGui::GetStyle();
            ImGui::SameLine(ImGui::GetWindowWidth() - width - style.WindowPadding.x - style.ItemSpacing.x);
            ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + size * 0.4f, at.y + size * 0.5f), size * 0.3f,
                                                        ImGui::GetColorU32(red));
            // Moves the text past the drawn dot by one font size, the same amount that was added
            // to `width` above.
            ImGui::SetCursorScreenPos(ImVec2(at.x + size, at.y));
            ImGui::TextColored(red, "%s", recording_text.c_str());
        }
        ImGui::EndMainMenuBar();
    }
    any_popup_open = false;
    for (int pos = 0; pos < MenuBar::popup_count; ++pos) {
        popup_was_open[pos] = open_now[pos];
        any_popup_open |= open_now[pos];
    }

    draw_osd();
    // A null debug_window_open means no Debug windows are drawn. Like the messages and dialogs,
    // they have to be submitted before ImGui::Render, which closes the frame.
    if (debug_window_open) debug_windows.draw(inspector, *debug_window_open);
    browser_done = browser.draw(&browser_path);
    encoder_result = encoder_dialog.draw();
    ImGui::Render();
    have_draw_data = true;
    // Tells draw_layer_cached that its texture is out of date; presents between two UI frames see
    // the same number and only copy.
    ++frames_built;
    bool want_text = ImGui::GetIO().WantTextInput;
    if (want_text != text_input) {
        if (want_text) SDL_StartTextInput();
        else SDL_StopTextInput();
        text_input = want_text;
    }
}
