// Recent-file lists and the path handling of dialogs, drag and drop and the
// command line.
#pragma once

#include <string>

// Eight entries, most recent first; an empty string is no entry.
using RecentList = std::string[8];

// A path already in the list (compared without regard to case) moves to the
// top in its new spelling; a new one pushes the oldest out.
void add_recent(RecentList& list, const std::string& path);
// Moves entry i to the top.
void promote_recent(RecentList& list, int i);

// The directory part of a path, with its trailing separator.
std::string directory_of(const std::string& path);

// Absolute, normalised form of a path; the path unchanged when it cannot be
// resolved.
std::string full_long_path(const std::string& path);

// A command line that starts with a double quote loses its first and its last
// character; anything else is taken whole.
std::string command_line_path(const std::string& line);

// Case-insensitive match of a file name against "*.a;*.b" patterns of an open
// dialog's filter; "*.*" matches everything.
bool matches_filter(const std::string& name, const std::string& patterns);
