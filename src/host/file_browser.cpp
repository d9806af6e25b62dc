#include "host/file_browser.h"

#include "host/media_paths.h"

#include <imgui.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A directory with more entries than this is listed in part.
constexpr size_t max_entries = 20000;

}  // namespace

void FileBrowser::open(const std::string& t, std::vector<FileFilter> f, const std::string& dir, bool save) {
    title = t;
    saving = save;
    replace_path.clear();
    filters = std::move(f);
    filter_index = 0;
    name_buffer[0] = 0;
    showing = true;
    first_frame = true;
    std::error_code ec;
    enter(!dir.empty() && fs::is_directory(dir, ec) ? dir : fs::current_path(ec).string());
}

void FileBrowser::enter(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(dir), ec);
    directory = ec ? dir : p.string();
    if (directory.empty() || directory.back() != '/') directory += '/';
    list_directory();
}

void FileBrowser::list_directory() {
    entries.clear();
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator() && entries.size() < max_entries; it.increment(ec)) {
        std::error_code type_ec;
        bool is_dir = it->is_directory(type_ec);
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        entries.push_back({name, is_dir});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.directory != b.directory) return a.directory;
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

bool FileBrowser::draw(std::string* path) {
    if (!showing) return false;
    std::string id = title + "###file_browser";
    if (first_frame) {
        ImGui::OpenPopup(id.c_str());
        first_frame = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(1.0f);
    bool chosen = false;
    bool keep_open = true;
    if (ImGui::BeginPopupModal(id.c_str(), &keep_open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        ImGui::TextUnformatted(directory.c_str());
        float footer = ImGui::GetFrameHeightWithSpacing() * 2 + 4;
        ImGui::BeginChild("entries", ImVec2(0, -footer), true);
        std::string enter_dir;
        if (ImGui::Selectable("../", false, ImGuiSelectableFlags_AllowDoubleClick) && ImGui::IsMouseDoubleClicked(0))
            enter_dir = fs::path(directory).parent_path().parent_path().string();
        for (const Entry& e : entries) {
            if (!e.directory && !matches_filter(e.name, filters[filter_index].patterns)) continue;
            std::string label = e.directory ? e.name + "/" : e.name;
            bool selected = !e.directory && e.name == name_buffer;
            if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (e.directory) {
                    if (ImGui::IsMouseDoubleClicked(0)) enter_dir = directory + e.name;
                } else {
                    std::snprintf(name_buffer, sizeof name_buffer, "%s", e.name.c_str());
                    if (ImGui::IsMouseDoubleClicked(0)) chosen = true;
                }
            }
        }
        ImGui::EndChild();

        ImGui::SetNextItemWidth(-220);
        if (ImGui::InputText("##name", name_buffer, sizeof name_buffer, ImGuiInputTextFlags_EnterReturnsTrue))
            chosen = true;
        ImGui::SameLine();
        if (ImGui::Button(saving ? "Save" : "Open", ImVec2(100, 0))) chosen = true;
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0))) keep_open = false;
        ImGui::SetNextItemWidth(-220);
        if (ImGui::BeginCombo("##filter", filters[filter_index].label.c_str())) {
            for (int i = 0; i < static_cast<int>(filters.size()); ++i)
                if (ImGui::Selectable(filters[i].label.c_str(), i == filter_index)) filter_index = i;
            ImGui::EndCombo();
        }

        if (chosen) {
            chosen = false;
            std::string name = name_buffer;
            if (!name.empty()) {
                std::string full = name[0] == '/' ? name : directory + name;
                std::error_code ec;
                if (fs::is_directory(full, ec)) {
                    enter_dir = full;
                    name_buffer[0] = 0;
                } else if (saving && fs::exists(fs::symlink_status(full, ec))) {
                    // Nothing is touched before the answer.
                    replace_path = full;
                    ImGui::OpenPopup("Replace###replace_file");
                } else {
                    *path = full;
                    chosen = true;
                    keep_open = false;
                }
            }
        }
        if (ImGui::BeginPopupModal("Replace###replace_file", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Replace %s?", fs::path(replace_path).filename().string().c_str());
            if (ImGui::Button("Yes", ImVec2(100, 0))) {
                *path = replace_path;
                chosen = true;
                keep_open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ImGui::Button("No", ImVec2(100, 0))) {
                replace_path.clear();
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        if (!enter_dir.empty()) enter(enter_dir);
        if (!keep_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        keep_open = false;
    }
    if (!keep_open) showing = false;
    return chosen;
}
