// A small open or save dialog drawn with Dear ImGui: a directory listing with
// a filter, a file-name field (a new name may be typed, as the recorder
// needs), and Open (or Save) / Cancel.  Saving over a file that exists asks
// "Replace <name>?" (Yes / No) first.  Modal: the main loop pauses the
// machine while it shows.
#pragma once

#include <string>
#include <vector>

struct FileFilter {
    std::string label;     // "Supported Files (*.rom;*.bin)"
    std::string patterns;  // "*.rom;*.bin"; "*.*" is everything
};

class FileBrowser {
public:
    void open(const std::string& title, std::vector<FileFilter> filters, const std::string& directory,
              bool save = false);
    bool is_open() const { return showing; }
    // Draws the dialog; true once when the user chose a file (in *path).
    bool draw(std::string* path);

private:
    void list_directory();
    void enter(const std::string& directory);

    struct Entry {
        std::string name;
        bool directory;
    };
    bool showing = false;
    bool first_frame = false;
    bool saving = false;
    std::string replace_path;  // waiting for Yes / No
    std::string title;
    std::vector<FileFilter> filters;
    int filter_index = 0;
    std::string directory;
    std::vector<Entry> entries;
    char name_buffer[1024] = {};
};
