/*
 * Lets the user pick a video encoder in a modal ImGui popup. open() fills the encoder list on
 * first use and arms the popup; draw() then returns none until the popup closes, when it gives
 * chosen or cancelled a single time. Enter and Escape are latched between frames and used up by
 * the next draw() that shows the popup.
 */
#include "host/encoder_dialog.h"

#include <imgui.h>

void EncoderDialog::open(int32_t rate, const std::string& current) {
    if (!listed) {
        // Listing opens every encoder once; the list does not change.
        encoders = VideoWriter::available_encoders();
        listed = true;
    }
    fps = rate;
    // An unknown name leaves the first encoder selected, and an empty one looks for ffv1.
    selected = 0;
    for (size_t i = 0; i < encoders.size(); ++i)
        if (encoders[i].name == (current.empty() ? "ffv1" : current)) selected = static_cast<int>(i);
    showing = true;
    first_frame = true;
    enter_pressed = escape_pressed = false;
}

EncoderDialog::Result EncoderDialog::draw() {
    if (!showing) return Result::none;
    const char* id = "Video Compression###encoder_dialog";
    if (first_frame) {
        ImGui::OpenPopup(id);
        first_frame = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.8f, vp->Size.y * 0.8f));
    ImGui::SetNextWindowBgAlpha(1.0f);
    Result result = Result::none;
    bool keep_open = true;
    if (ImGui::BeginPopupModal(id, &keep_open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        ImGui::Text("Compressor (%d fps, every frame a key frame):", fps);
        float footer = ImGui::GetFrameHeightWithSpacing() + 4;
        bool ok = false;
        if (ImGui::BeginChild("##encoders", ImVec2(0, -footer), true)) {
            for (int i = 0; i < static_cast<int>(encoders.size()); ++i) {
                const VideoEncoderInfo& e = encoders[i];
                std::string label = e.name + (e.lossless ? "  (lossless)  " : "  ") + e.description;
                if (ImGui::Selectable(label.c_str(), i == selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    selected = i;
                    if (ImGui::IsMouseDoubleClicked(0)) ok = true;
                }
            }
            if (encoders.empty()) ImGui::TextUnformatted("No video encoder for AVI files is available.");
        }
        ImGui::EndChild();
        ImGui::BeginDisabled(encoders.empty());
        // BeginDisabled() holds back the button but not the latched Enter key, which needs its own
        // check for an empty list.
        if (ImGui::Button("OK", ImVec2(100, 0)) || (!encoders.empty() && enter_pressed)) ok = true;
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0)) || escape_pressed) keep_open = false;
        // An accepted choice wins over Escape in the same frame, because the result set here is no
        // longer none further down.
        if (ok && !encoders.empty()) {
            chosen = encoders[selected].name;
            result = Result::chosen;
            keep_open = false;
        }
        enter_pressed = escape_pressed = false;
        if (!keep_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        // ImGui has closed the popup, for example through the box in its title bar, and that
        // counts as cancelled.
        keep_open = false;
    }
    if (!keep_open) {
        showing = false;
        if (result == Result::none) result = Result::cancelled;
    }
    return result;
}
