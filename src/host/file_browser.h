// A small open or save dialog drawn with Dear ImGui: a directory listing with
// a filter, a file-name field (a new name may be typed, as the recorder
// needs), and Open (or Save) / Cancel.  Saving over a file that exists asks
// "Replace <name>?" (Yes / No) first.  Modal: the main loop pauses the
// machine while it shows.
//
// The name field has the keyboard when the dialog opens.  The arrow and page
// keys, Home and End move the selection in the list and give the list the
// keyboard, where a letter selects the next name starting with it; Tab goes
// back to the field.  Enter opens, Backspace in an empty name goes to the
// parent folder, Escape cancels.  Keys come from the window's events, so a
// press shorter than a frame counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileFilter {
    std::string label;     // "Supported Files (*.rom;*.bin)"
    std::string patterns;  // "*.rom;*.bin"; "*.*" is everything
};

enum class BrowserKey { up, down, page_up, page_down, home, end, enter, backspace, escape, tab, letter };

class FileBrowser {
public:
    // A save dialog adds `extension` (".kst") to a name typed without one,
    // before it asks whether to replace the file of that name.
    void open(const std::string& title, std::vector<FileFilter> filters, const std::string& directory,
              bool save = false, const std::string& extension = "");
    bool is_open() const { return showing; }
    // A key pressed while the dialog shows; `letter` for BrowserKey::letter.
    void press(BrowserKey key, char letter = 0);
    // Draws the dialog; true once when the user chose a file (in *path).
    bool draw(std::string* path);

    // What the list shows, for the checks of the listing.
    size_t shown_count() const { return shown.size(); }
    bool saving_mode() const { return saving; }
    // The file a save waits to replace ("Replace <name>?"); empty otherwise.
    const std::string& replace_asked() const { return replace_path; }
    const std::string& directory_shown() const { return directory; }

private:
    void list_directory();
    void filter_entries();
    void enter(const std::string& directory);
    void select(int row);
    bool handle_key(BrowserKey key, char letter, int page_rows, std::string* enter_dir, bool* chosen, bool* cancelled);

    struct Entry {
        std::string name;
        bool directory;
        uintmax_t size = 0;  // files only
        std::string date;    // "2024-03-01 13:05"; empty when unknown
    };
    struct Press {
        BrowserKey key;
        char letter;
    };
    bool showing = false;
    bool first_frame = false;
    bool list_has_keyboard = false;
    bool focus_field = false;
    bool scroll_to_selection = false;
    bool saving = false;
    std::string extension;  // added to a saved name without one
    // The name field gets the cursor at the end of its text when it takes
    // the keyboard (after Tab, the name of the selected file stands there).
    bool cursor_to_end = false;
    static int name_callback(struct ImGuiInputTextCallbackData* data);
    std::string replace_path;  // waiting for Yes / No
    std::string title;
    std::vector<FileFilter> filters;
    int filter_index = 0;
    std::string directory;
    std::vector<Entry> entries;  // ".." first, then folders, then files
    std::vector<int> shown;      // the entries the filter lets through
    int selected = -1;           // row in `shown`
    std::vector<Press> presses;
    char name_buffer[1024] = {};
};
