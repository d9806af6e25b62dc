/*
 * Draws four debug windows from what an inspector reports, asking again each frame; what stays
 * between frames is mainly the user's choices, such as the memory space, the byte under edit and
 * the video page. draw calls the function of each open window, which places its window, begins it
 * and ends it. Pictures go through image and upload into SDL textures that belong to the renderer,
 * so none appear before renderer_created or after renderer_destroyed. Clicks call back into the
 * inspector, and the next frame shows the result.
 */
#include "host/debug_windows.h"

#include <algorithm>

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// TextUnformatted takes no format string, so a percent sign in a line prints as it is.
void text_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
}

// Takes 0xRRGGBB and ignores the top byte; alpha is always opaque. 0xFF8000 gives 1.0, 0.502, 0.0.
ImVec4 colour_of(uint32_t rgb) {
    return ImVec4(static_cast<float>(rgb >> 16 & 0xFF) / 255.0f, static_cast<float>(rgb >> 8 & 0xFF) / 255.0f,
                  static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

// A button that stays grey while `on` is false; true when pressed.
bool button(const char* label, bool on) {
    // ImGui needs BeginDisabled and EndDisabled in pairs; both test the same unchanged flag.
    if (!on) ImGui::BeginDisabled();
    bool pressed = ImGui::Button(label);
    if (!on) ImGui::EndDisabled();
    return pressed && on;
}

}  // namespace

DebugPlace debug_window_place(int window, float width, float height, float top, float want_w, float want_h) {
    const float gap = 6.0f;
    // Three gaps each way: before, between and after the two cells.
    const float cell_w = (width - 3 * gap) / 2, cell_h = (height - top - 3 * gap) / 2;
    // Side by side, two by two, where each gets a useful share of the screen.
    if (cell_w >= 300.0f && cell_h >= 180.0f) {
        // Windows 0 and 1 form the upper row, 2 and 3 the lower. On 1280 x 720 with top 20 a cell
        // is 631 x 341, so window 3 goes to x = 6 + 637 = 643, y = 26 + 347 = 373.
        const int column = window % 2, row = window / 2;
        return {gap + column * (cell_w + gap), top + gap + row * (cell_h + gap), std::min(want_w, cell_w),
                std::min(want_h, cell_h)};
    }
    // Cascaded: each a title bar lower and further right, within the screen.
    const float step = 22.0f, edge = 8.0f;
    // On 600 x 400 with top 20 a cell would be only 291 wide, so the windows cascade: window 0
    // lands at 8, 29 and window 3 at 74, 95.
    const float x = edge + step * static_cast<float>(window), y = top + 9.0f + step * static_cast<float>(window);
    // On that screen a wanted height of 420 for window 0 is cut to 400 - 29 - 8 = 363. The 120 x
    // 80 minimum is applied last and wins over the fit.
    return {x, y, std::max(120.0f, std::min(want_w, width - x - edge)),
            std::max(80.0f, std::min(want_h, height - y - edge))};
}

// Where a window goes the first time it opens; later ImGui keeps the place
// the user gave it (and the settings file brings it back at the next start).
// Opaque: the picture does not show through.
void DebugWindows::place_first_time(int window, float want_w, float want_h) {
    // The SetNext calls apply to the next Begin, so this must run just before it.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const DebugPlace place =
        debug_window_place(window, vp->Size.x, vp->Size.y, ImGui::GetFrameHeight(), want_w, want_h);
    // The place is relative to the screen area, while ImGui wants absolute positions, hence the
    // viewport's origin.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + place.x, vp->Pos.y + place.y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(place.width, place.height), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowBgAlpha(1.0f);
}

const char* DebugWindows::title(int window) {
    // Indexed by Window, so the order must match the enum. ImGui also identifies a window by its
    // title and stores its place under it: a renamed window starts from the default place.
    static const char* const titles[count] = {"CPU", "Memory", "Video", "Sound"};
    return window >= 0 && window < count ? titles[window] : "";
}

void DebugWindows::renderer_created(SDL_Renderer* renderer) { renderer_ = renderer; }

// SDL destroys a renderer's textures along with it, so call this while the renderer still exists.
// Clearing the sizes too makes upload create new textures for the next renderer.
void DebugWindows::renderer_destroyed() {
    // A new Texture member must be added here, or it keeps a dangling pointer.
    for (Texture* t : {&patterns_, &names_, &sprite_patterns_, &sprite_picture_, &vram_}) {
        if (t->texture) SDL_DestroyTexture(t->texture);
        *t = {};
    }
    renderer_ = nullptr;
}

// Returns the texture as the id ImGui::Image takes, or null if there is nothing to show. ImGui
// draws at the end of the frame, so two pictures sharing one Texture in a frame would both show
// the later one.
void* DebugWindows::upload(Texture& t, const DebugPicture& p) {
    if (!renderer_ || p.width <= 0 || p.height <= 0) return nullptr;
    if (!t.texture || t.width != p.width || t.height != p.height) {
        if (t.texture) SDL_DestroyTexture(t.texture);
        t.texture =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
        t.width = p.width;
        t.height = p.height;
        // The size is already recorded, but the null texture alone makes the next frame try again.
        if (!t.texture) return nullptr;
    }
    // The row pitch in bytes: four per pixel with no padding, so 256 pixels make 1024.
    SDL_UpdateTexture(t.texture, nullptr, p.pixels.data(), p.width * 4);
    return t.texture;
}

void DebugWindows::image(Texture& t, const DebugPicture& p, float scale) {
    if (void* id = upload(t, p))
        ImGui::Image(id, ImVec2(static_cast<float>(p.width) * scale, static_cast<float>(p.height) * scale));
    else ImGui::TextUnformatted("(no picture)");
}

void DebugWindows::draw(DebugInspector* inspector, bool (&open)[count]) {
    if (!inspector) return;
    if (open[cpu]) draw_cpu(*inspector, &open[cpu]);
    if (open[memory]) draw_memory(*inspector, &open[memory]);
    if (open[video]) draw_video(*inspector, &open[video]);
    if (open[sound]) draw_sound(*inspector, &open[sound]);
}

void DebugWindows::draw_cpu(DebugInspector& in, bool* open) {
    place_first_time(cpu, 360, 420);
    // Begin returns false when the window is collapsed or fully clipped, and End must be called
    // even then. The other windows follow the same pattern.
    if (!ImGui::Begin(title(cpu), open)) {
        ImGui::End();
        return;
    }
    // Read once, so all the buttons of this frame agree even after one of them has changed the
    // state.
    const DebugInspector::RunState state = in.run_state();
    const bool held = state == DebugInspector::RunState::held;
    ImGui::TextUnformatted(!in.console_open() ? "running (no console)"
                           : held             ? "held by the console"
                                              : "running under the console");
    if (button("Run", held)) in.run();
    ImGui::SameLine();
    if (button("Pause", !held)) in.pause();
    ImGui::SameLine();
    if (button("Step", held)) in.step();
    ImGui::SameLine();
    if (button("Step Over", held)) in.step_over();
    ImGui::SameLine();
    if (button("Step Out", held)) in.step_out();

    ImGui::Separator();
    text_lines(in.registers());
    ImGui::Separator();
    for (const CodeLine& line : in.code(6, 12)) {
        if (!line.label.empty()) ImGui::Text("%s:", line.label.c_str());
        // The bytes are padded to 11 characters, room for four hex pairs with spaces between,
        // which keeps the instruction text aligned.
        ImGui::Text("%c%c %04X  %-11s %s", line.at_pc ? '>' : ' ', line.breakpoint ? '*' : ' ', line.address,
                    line.bytes.c_str(), line.text.c_str());
    }

    ImGui::Separator();
    // The loop runs over its own copy, so removing a breakpoint does not disturb it.
    std::vector<DebugInspector::BreakpointRow> rows = in.breakpoints();
    if (rows.empty()) ImGui::TextUnformatted("no breakpoints");
    for (const DebugInspector::BreakpointRow& row : rows) {
        // The rows reuse the same widget labels, so each needs its own id. Kind 'B' (66) with
        // number 3 gives 66 * 16 + 3 = 1059; numbers below 16 cannot collide across kinds.
        ImGui::PushID(row.kind * 16 + row.number);
        // The checkbox flips only this local; the new state shows once breakpoints() reports it.
        bool on = row.enabled;
        if (!held) ImGui::BeginDisabled();
        if (ImGui::Checkbox("##on", &on)) in.set_breakpoint_enabled(row, on);
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove")) in.remove_breakpoint(row);
        if (!held) ImGui::EndDisabled();
        ImGui::SameLine();
        const char* kind = row.kind == 'B'   ? "BP "
                           : row.kind == 'R' ? "RBP"
                           : row.kind == 'W' ? "WBP"
                           : row.kind == 'I' ? "IBP"
                                             : "OBP";
        ImGui::Text("%s %d  %04X  %s", kind, row.number, row.address, row.condition.c_str());
        ImGui::PopID();
    }
    ImGui::End();
}

void DebugWindows::draw_memory(DebugInspector& in, bool* open) {
    place_first_time(memory, 520, 360);
    if (!ImGui::Begin(title(memory), open)) {
        ImGui::End();
        return;
    }
    const int spaces = in.memory_spaces();
    // The choice outlives the frame, but the number of spaces may have shrunk since.
    if (space_ >= spaces) space_ = 0;
    ImGui::SetNextItemWidth(110);
    if (ImGui::BeginCombo("##space", in.memory_space_name(space_).c_str())) {
        for (int s = 0; s < spaces; ++s)
            if (ImGui::Selectable(in.memory_space_name(s).c_str(), s == space_)) {
                space_ = s;
                // Otherwise Enter would write the typed digits to the same address in the new
                // space.
                edit_address_ = -1;
            }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    if (ImGui::InputTextWithHint("##goto", "go to (address or symbol)", goto_text_, sizeof goto_text_,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        uint32_t a = 0;
        goto_failed_ = !in.address_of(goto_text_, &a);
        // Keeps the low 16 bits and finds the row of 16 bytes: 0x4123 is in row 0x412.
        if (!goto_failed_) scroll_to_ = static_cast<int32_t>((a & 0xFFFF) / 16);
    }
    if (goto_failed_) {
        ImGui::SameLine();
        ImGui::TextUnformatted("no such address");
    }

    ImGui::BeginChild("##bytes", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float row_height = ImGui::GetTextLineHeightWithSpacing();
    if (scroll_to_ >= 0) {
        // Must be inside the child, as it scrolls the current window. The request is then cleared,
        // or the user could not scroll away.
        ImGui::SetScrollY(static_cast<float>(scroll_to_) * row_height);
        scroll_to_ = -1;
    }
    const float cell = ImGui::CalcTextSize("00 ").x;
    ImGuiListClipper clipper;
    // 4096 rows of equal height; the clipper steps through just the visible ones, so memory out of
    // view is not read each frame.
    clipper.Begin(0x10000 / 16, row_height);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const uint32_t base = static_cast<uint32_t>(row) * 16;
            ImGui::Text("%04X", base);
            char chars[17];
            for (uint32_t col = 0; col < 16; ++col) {
                const uint32_t a = base + col;
                const uint8_t b = in.read_memory(space_, a);
                chars[col] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
                // Fixed columns, with half a cell of extra space before the ninth byte. With a
                // cell of 21, column 9 starts at 50 + 189 + 10.5 = 249.5.
                ImGui::SameLine(50.0f + static_cast<float>(col) * cell + (col >= 8 ? cell / 2 : 0));
                // Many bytes show the same text, so the address tells their widgets apart.
                ImGui::PushID(static_cast<int>(a));
                if (static_cast<int32_t>(a) == edit_address_) {
                    if (edit_focus_) {
                        // Focuses the widget that comes next, so it must directly precede the
                        // field. Done once per edit, or the focus could never leave.
                        ImGui::SetKeyboardFocusHere();
                        edit_focus_ = false;
                    }
                    ImGui::SetNextItemWidth(cell);
                    if (ImGui::InputText("##edit", edit_text_, sizeof edit_text_,
                                         ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_EnterReturnsTrue |
                                             ImGuiInputTextFlags_AutoSelectAll)) {
                        // The buffer holds two digits and the terminator, so the value fits a
                        // byte. An empty field writes 00.
                        in.write_memory(space_, a, static_cast<uint8_t>(std::strtoul(edit_text_, nullptr, 16)));
                        // On to the next byte, as a hex editor does.
                        edit_address_ = static_cast<int32_t>((a + 1) & 0xFFFF);
                        std::snprintf(edit_text_, sizeof edit_text_, "%02X", in.read_memory(space_, a + 1));
                        edit_focus_ = true;
                    } else if (ImGui::IsItemDeactivated()) {
                        // Enter also ends the editing but takes the branch above, so here nothing
                        // has been written.
                        edit_address_ = -1;  // left without Enter
                    }
                } else {
                    char text[4];
                    std::snprintf(text, sizeof text, "%02X", b);
                    // Narrower than the cell, so that the highlight leaves a gap. A click only
                    // notes the address; the field replaces the byte in the next frame.
                    if (ImGui::Selectable(text, false, 0, ImVec2(cell * 0.8f, 0))) {
                        edit_address_ = static_cast<int32_t>(a);
                        std::snprintf(edit_text_, sizeof edit_text_, "%02X", b);
                        edit_focus_ = true;
                    }
                }
                ImGui::PopID();
            }
            chars[16] = 0;
            ImGui::SameLine(50.0f + 16.5f * cell + 8.0f);
            ImGui::TextUnformatted(chars);
        }
    }
    ImGui::EndChild();
    ImGui::End();
}

void DebugWindows::draw_video(DebugInspector& in, bool* open) {
    place_first_time(video, 560, 480);
    if (!ImGui::Begin(title(video), open)) {
        ImGui::End();
        return;
    }
    static const char* const pages[] = {"Registers", "Tables", "Sprites", "VRAM"};
    for (int i = 0; i < 4; ++i) {
        if (i) ImGui::SameLine();
        ImGui::RadioButton(pages[i], &video_page_, i);
    }
    ImGui::Separator();
    switch (video_page_) {
    // Page 0 and any unexpected value end up here.
    default: {
        text_lines(in.video_registers());
        ImGui::Separator();
        text_lines(in.video_status());
        ImGui::Separator();
        ImGui::TextUnformatted("palette");
        for (int i = 0; i < 16; ++i) {
            char id[16];
            // ImGui hides what follows ## but counts it as part of the id.
            std::snprintf(id, sizeof id, "%d##pal", i);
            if (i) ImGui::SameLine();
            ImGui::ColorButton(id, colour_of(in.palette(i)), ImGuiColorEditFlags_NoAlpha, ImVec2(20, 20));
        }
        break;
    }
    case 1: {
        VdpTables t = in.video_tables();
        ImGui::Text("%s  names %05X  colours %05X  patterns %05X", in.video_mode().c_str(), t.name, t.colour,
                    t.pattern);
        ImGui::TextUnformatted("name table");
        image(names_, in.name_table(), 1.0f);
        ImGui::TextUnformatted("pattern generator");
        image(patterns_, in.pattern_table(), 2.0f);
        break;
    }
    case 2: {
        VdpTables t = in.video_tables();
        ImGui::Text("attributes %05X  patterns %05X  %s", t.sprite_attributes, t.sprite_patterns,
                    in.large_sprites() ? "16x16" : "8x8");
        std::vector<SpriteAttributes> sprites = in.sprites();
        // The list is fetched anew each frame, so an old selection may lie beyond its end.
        if (sprite_ < 0 || sprite_ >= static_cast<int>(sprites.size())) sprite_ = 0;
        ImGui::BeginChild("##list", ImVec2(300, 260), true);
        for (const SpriteAttributes& s : sprites) {
            char line[96];
            std::snprintf(line, sizeof line, "%2d  Y %3d  X %3d  pattern %3d  colour %2d%s%s", s.index, s.y, s.x,
                          s.pattern, s.colour, s.early_clock ? "  EC" : "", s.hidden ? "  (hidden)" : "");
            if (ImGui::Selectable(line, s.index == sprite_)) sprite_ = s.index;
        }
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginGroup();
        // sprite_ is set from a sprite's index but used as a position in the list, so the two must
        // agree.
        if (!sprites.empty()) image(sprite_picture_, in.sprite(sprites[static_cast<size_t>(sprite_)]), 4.0f);
        ImGui::EndGroup();
        ImGui::TextUnformatted("sprite patterns");
        image(sprite_patterns_, in.sprite_patterns(), 2.0f);
        break;
    }
    case 3:
        ImGui::TextUnformatted("pages 0 1 / 2 3, four bits a pixel");
        image(vram_, in.vram(), 1.0f);
        break;
    }
    ImGui::End();
}

void DebugWindows::draw_sound(DebugInspector& in, bool* open) {
    place_first_time(sound, 460, 190);
    if (!ImGui::Begin(title(sound), open)) {
        ImGui::End();
        return;
    }
    text_lines(in.sound_lines());
    ImGui::Separator();
    for (int ch = 0; ch < 3; ++ch) {
        char label[8];
        // Channels 0 to 2 become A to C; without a label the bar would show a percentage.
        std::snprintf(label, sizeof label, "%c", 'A' + ch);
        ImGui::ProgressBar(in.sound_level(ch), ImVec2(200, 0), label);
    }
    ImGui::End();
}
