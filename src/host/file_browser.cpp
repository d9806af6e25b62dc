/*
 * Runs an immediate-mode file dialog as a small state machine. open() resets the state and enters
 * a folder, which reads it into `entries`; the filter then picks the indices in `shown`, and
 * `selected` is a row of `shown`, not of `entries`. Key presses queue up between frames, and
 * draw() consumes them, draws the list and the name field, and turns a choice into a folder
 * change, a replace question or a finished path. The name field's buffer is the link between list
 * and result: selecting a file copies its name there, and a choice is resolved from that text.
 */
#include "host/file_browser.h"

#include "host/media_paths.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A directory with more entries than this is listed in part.
constexpr size_t max_entries = 20000;

// Rows a notch of the mouse wheel scrolls.
constexpr int wheel_rows = 3;

// "512 B", "12.3 KiB", "1.5 MiB", "2.0 GiB".
std::string size_text(uintmax_t size) {
    char text[32];
    // Each step divides by 1024: 1536 bytes give "1.5 KiB" and 3 * 1024 * 1024 give "3.0 MiB".
    // Below 1024 the count is exact, without a decimal.
    if (size < 1024) std::snprintf(text, sizeof text, "%ju B", size);
    else if (size < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(size) / 1024);
    else if (size < uintmax_t{1} << 30)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(size) / (1024 * 1024));
    else std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(size) / (1024.0 * 1024 * 1024));
    return text;
}

// Relies on the trailing slash that enter() keeps: for "/a/b/" the first parent_path() strips the
// slash to "/a/b", the second gives "/a". At "/" both steps stay at "/", so the root is its own
// parent.
std::string parent_of(const std::string& directory) { return fs::path(directory).parent_path().parent_path().string(); }

}  // namespace

// ImGui calls this on each frame the name field is active, which is the way to move the cursor of
// a field being edited. The request stays set until the field is active, then is used up once.
int FileBrowser::name_callback(ImGuiInputTextCallbackData* data) {
    auto* browser = static_cast<FileBrowser*>(data->UserData);
    if (browser->cursor_to_end) {
        // Start and end of the selection are made equal, so nothing is selected and the next
        // character typed is appended instead of replacing the name.
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        browser->cursor_to_end = false;
    }
    return 0;
}

void FileBrowser::open(const std::string& t, std::vector<FileFilter> f, const std::string& dir, bool save,
                       const std::string& ext) {
    title = t;
    saving = save;
    // An open dialog drops the extension, so the code that completes a typed name does nothing
    // there.
    extension = save ? ext : "";
    replace_path.clear();
    filters = std::move(f);
    filter_index = 0;
    name_buffer[0] = 0;
    showing = true;
    first_frame = true;
    // Keys left over from an earlier showing must not act on the new dialog.
    presses.clear();
    std::error_code ec;
    // An empty, missing or non-folder `dir` falls back to the working directory.
    enter(!dir.empty() && fs::is_directory(dir, ec) ? dir : fs::current_path(ec).string());
}

void FileBrowser::enter(const std::string& dir) {
    std::error_code ec;
    // Links and ".." are resolved, so going to the parent works on the real location. If that
    // fails, the path is used as given.
    fs::path p = fs::weakly_canonical(fs::path(dir), ec);
    directory = ec ? dir : p.string();
    // `directory` ends in '/' from here on; parent_of() and each `directory + name` depend on it.
    if (directory.empty() || directory.back() != '/') directory += '/';
    list_directory();
    focus_field = true;
    list_has_keyboard = false;
}

// The folder is read once when it is entered; drawing only walks the rows
// in view.
void FileBrowser::list_directory() {
    entries.clear();
    entries.push_back({"..", true, 0, {}});
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    // ".." is counted too, so the loop ends at 20001 entries, 20000 of them read from the folder.
    // A folder that cannot be opened still lists "..", and a read error midway keeps what was read
    // so far.
    for (; !ec && it != fs::directory_iterator() && entries.size() <= max_entries; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Errors of a single entry go to their own codes. Put into `ec`, one broken link would end
        // the whole listing.
        std::error_code type_ec;
        Entry e{std::move(name), it->is_directory(type_ec), 0, {}};
        if (!e.directory) {
            std::error_code size_ec;
            const uintmax_t size = it->file_size(size_ec);
            if (!size_ec) e.size = size;
            struct stat st {};
            if (stat(it->path().c_str(), &st) == 0) {
                char text[32];
                struct tm local {};
                if (localtime_r(&st.st_mtime, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local))
                    e.date = text;
            }
        }
        entries.push_back(std::move(e));
    }
    // The sort starts after the first element so that ".." stays on top.
    std::sort(entries.begin() + 1, entries.end(), [](const Entry& a, const Entry& b) {
        if (a.directory != b.directory) return a.directory;
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    filter_entries();
}

void FileBrowser::filter_entries() {
    shown.clear();
    // The conditional makes a temporary string in both cases; binding it to the const reference
    // keeps it alive until the function returns.
    const std::string& patterns = filters.empty() ? std::string("*.*") : filters[filter_index].patterns;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].directory || matches_filter(entries[i].name, patterns)) shown.push_back(static_cast<int>(i));
    // Row numbers change with the filter, so an old selection would point at another entry.
    selected = -1;
    scroll_to_selection = true;
}

void FileBrowser::press(BrowserKey key, char letter) {
    if (showing) presses.push_back({key, letter});
}

void FileBrowser::select(int row) {
    if (shown.empty()) return;
    // Callers may pass rows outside the list: up from row 0 asks for -1 and gets 0, page down past
    // the end gets the last row.
    selected = std::clamp(row, 0, static_cast<int>(shown.size()) - 1);
    const Entry& e = entries[shown[selected]];
    // A folder leaves the name empty, which is how Enter tells "go into the selected folder" from
    // "take this name".
    std::snprintf(name_buffer, sizeof name_buffer, "%s", e.directory ? "" : e.name.c_str());
    scroll_to_selection = true;
}

// One key; true when it leaves the dialog's folder or closes it.
bool FileBrowser::handle_key(BrowserKey key, char letter, int page_rows, std::string* enter_dir, bool* chosen,
                             bool* cancelled) {
    const int last = static_cast<int>(shown.size()) - 1;
    const bool name_empty = name_buffer[0] == 0;
    // An active ImGui text field edits its own copy of the text and would overwrite the name that
    // select() puts into the buffer, so it is deactivated first.
    auto to_list = [this](int row) {
        if (!list_has_keyboard) ImGui::ClearActiveID();  // the name field lets go of the keyboard
        list_has_keyboard = true;
        select(row);
    };
    switch (key) {
    case BrowserKey::escape: *cancelled = true; return true;
    case BrowserKey::up: to_list(selected < 0 ? 0 : selected - 1); return false;
    case BrowserKey::down: to_list(selected + 1); return false;
    case BrowserKey::page_up: to_list(selected < 0 ? 0 : selected - page_rows); return false;
    case BrowserKey::page_down: to_list(selected + page_rows); return false;
    case BrowserKey::home:
    case BrowserKey::end:
        // In the name field they move the cursor through a typed name.
        if (list_has_keyboard || name_empty) to_list(key == BrowserKey::home ? 0 : last);
        return false;
    case BrowserKey::tab:
        list_has_keyboard = false;
        focus_field = true;
        cursor_to_end = true;
        return false;
    case BrowserKey::letter:
        if (!list_has_keyboard || shown.empty()) return false;
        for (int step = 1; step <= last + 1; ++step) {
            // The search begins below the selection and wraps, trying the selected row last. With
            // 5 rows and row 3 selected it visits 4, 0, 1, 2, 3. Adding the row count keeps the
            // sum from going negative when `selected` is -1.
            int row = (selected + step + last + 1) % (last + 1);
            const std::string& name = entries[shown[row]].name;
            if (name != ".." &&
                std::tolower(static_cast<unsigned char>(name[0])) == std::tolower(static_cast<unsigned char>(letter))) {
                select(row);
                break;
            }
        }
        return false;
    case BrowserKey::backspace:
        if (list_has_keyboard || name_empty) {
            *enter_dir = parent_of(directory);
            return true;
        }
        return false;
    case BrowserKey::enter:
        // A typed or copied name takes precedence over the selected row. With neither a name nor a
        // selection, `chosen` is set but draw() finds the name empty and the dialog stays open.
        if (name_empty && selected >= 0) {
            const Entry& e = entries[shown[selected]];
            if (e.directory) {
                *enter_dir = e.name == ".." ? parent_of(directory) : directory + e.name;
                return true;
            }
        }
        *chosen = true;
        return true;
    }
    return false;
}

bool FileBrowser::draw(std::string* path) {
    if (!showing) return false;
    // ImGui derives the popup's ID from the part after "###", so it is the same whatever the title
    // says.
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
        // Room below the list for two rows: the name field with its buttons, and the filter.
        float footer = ImGui::GetFrameHeightWithSpacing() * 2 + 4;
        ImGui::BeginChild("entries", ImVec2(0, -footer), true, ImGuiWindowFlags_NoScrollWithMouse);
        const float row_height = ImGui::GetTextLineHeightWithSpacing();
        const float pad = ImGui::GetStyle().WindowPadding.y;
        const float view = ImGui::GetWindowHeight() - 2 * pad;
        // One row less than fits, so a page step keeps a row of the previous page in view; at
        // least 1, so that it still moves in a tiny window.
        const int page_rows = std::max(1, static_cast<int>(view / row_height) - 1);

        std::string enter_dir;
        bool cancelled = false;
        // Enter waits until the name field has taken the characters typed
        // before it; the keys after it wait for the next frame.
        bool enter_pressed = false;
        std::vector<Press> now;
        // The loop works on a private copy, so `presses` can take the keys held back for the next
        // frame.
        now.swap(presses);
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i].key == BrowserKey::enter) {
                enter_pressed = true;
                presses.assign(now.begin() + static_cast<std::ptrdiff_t>(i) + 1, now.end());
                break;
            }
            // Keys after one that leaves the folder or closes the dialog are dropped, as they were
            // meant for the old list.
            if (handle_key(now[i].key, now[i].letter, page_rows, &enter_dir, &chosen, &cancelled)) {
                presses.clear();
                break;
            }
        }

        // The wheel scrolls whole rows.
        const float wheel = ImGui::GetIO().MouseWheel;
        if (wheel != 0 && ImGui::IsWindowHovered()) {
            // The position is first rounded to a whole row. With rows of 20 and a scroll of 200,
            // one notch down (-1) gives 200 + 60 = 260.
            float y = std::round(ImGui::GetScrollY() / row_height) * row_height - wheel * wheel_rows * row_height;
            ImGui::SetScrollY(std::clamp(y, 0.0f, ImGui::GetScrollMaxY()));
        }
        if (scroll_to_selection) {
            scroll_to_selection = false;
            if (selected < 0) {
                ImGui::SetScrollY(0);
            } else {
                // Scrolls just far enough to show the row. With rows of 20, a view of 200 and
                // scroll 0, row 12 spans 240 to 260, so the scroll becomes 60.
                float top = selected * row_height, bottom = top + row_height, y = ImGui::GetScrollY();
                if (top < y) ImGui::SetScrollY(top);
                else if (bottom > y + view) ImGui::SetScrollY(bottom - view);
            }
        }

        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shown.size()), row_height);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const Entry& e = entries[shown[row]];
                std::string label = e.directory ? e.name + "/" : e.name;
                ImGui::PushID(row);
                const float row_x = ImGui::GetCursorPosX(), row_width = ImGui::GetContentRegionAvail().x;
                if (ImGui::Selectable(label.c_str(), row == selected,
                                      ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_AllowItemOverlap)) {
                    select(row);
                    // select() has already put the file's name into the buffer, so a double click
                    // on a file needs no more than the flag.
                    if (ImGui::IsMouseDoubleClicked(0)) {
                        if (!e.directory) chosen = true;
                        else enter_dir = e.name == ".." ? parent_of(directory) : directory + e.name;
                    }
                }
                if (!e.directory) {
                    // Size right-aligned before the date, both at the row's end.
                    const std::string size = size_text(e.size);
                    const float date_width = ImGui::CalcTextSize("0000-00-00 00:00").x;
                    const float size_x = row_x + row_width - date_width - 16 - ImGui::CalcTextSize(size.c_str()).x;
                    // Size and date are left out when the label would come within 16 pixels of
                    // them.
                    if (size_x > row_x + ImGui::CalcTextSize(label.c_str()).x + 16) {
                        ImGui::SameLine(size_x);
                        ImGui::TextDisabled("%s", size.c_str());
                        ImGui::SameLine(row_x + row_width - date_width);
                        ImGui::TextDisabled("%s", e.date.c_str());
                    }
                }
                ImGui::PopID();
            }
        }
        ImGui::EndChild();

        ImGui::SetNextItemWidth(-220);
        if (focus_field) {
            ImGui::SetKeyboardFocusHere();
            focus_field = false;
        }
        ImGui::InputText("##name", name_buffer, sizeof name_buffer, ImGuiInputTextFlags_CallbackAlways, name_callback,
                         this);
        if (ImGui::IsItemActivated()) list_has_keyboard = false;
        // Runs after InputText so that the buffer holds this frame's typing, and is skipped if
        // another key or a double click has already decided the frame.
        if (enter_pressed && enter_dir.empty() && !chosen && !cancelled)
            handle_key(BrowserKey::enter, 0, page_rows, &enter_dir, &chosen, &cancelled);
        ImGui::SameLine();
        if (ImGui::Button(saving ? "Save" : "Open", ImVec2(100, 0))) chosen = true;
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 0)) || cancelled) keep_open = false;
        ImGui::SetNextItemWidth(-220);
        if (ImGui::BeginCombo("##filter", filters[filter_index].label.c_str())) {
            for (int i = 0; i < static_cast<int>(filters.size()); ++i)
                if (ImGui::Selectable(filters[i].label.c_str(), i == filter_index) && i != filter_index) {
                    // Rebuilds `shown` from the entries in memory; the folder is not read again.
                    filter_index = i;
                    filter_entries();
                }
            ImGui::EndCombo();
        }

        // Up to here `chosen` is a request. It is cleared and set again only together with *path,
        // so draw() does not report a choice without a path. Cancelling in the same frame wins.
        if (chosen && keep_open) {
            chosen = false;
            std::string name = name_buffer;
            if (!name.empty()) {
                // With ".kst" as extension, "game" becomes "game.kst" while "game.v2" stays as
                // typed. The name of an existing folder gets no extension, so it is entered below.
                std::string full = name[0] == '/' ? name : directory + name;
                std::error_code ec;
                // A name typed without an extension gets the dialog's own.
                if (!extension.empty() && !fs::is_directory(full, ec) &&
                    fs::path(full).filename().string().find('.') == std::string::npos)
                    full += extension;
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
        } else {
            chosen = false;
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
                // The browser stays open with the name still in its field, ready to be changed.
                replace_path.clear();
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        // The folder change waits until the rows are drawn, because enter() rebuilds `entries` and
        // `shown`, which the row loop indexes and holds references into.
        if (!enter_dir.empty() && keep_open) {
            name_buffer[0] = 0;
            enter(enter_dir);
        }
        if (!keep_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        // ImGui no longer has the popup open, so `showing` must follow, or is_open() would stay
        // true with nothing on screen.
        keep_open = false;
    }
    if (!keep_open) showing = false;
    return chosen;
}
