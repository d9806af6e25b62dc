// File names for screenshots and recordings that never replace one another.
//
// A capture started in the same second as an earlier one would get the same
// time-based name; the later one gets "_2", "_3", ... before the extension
// instead.  The name is claimed by creating the file (empty) exclusively, so
// two captures cannot pick the same name; the writer then fills it.
#pragma once

#include <string>

// The first free name of stem + ext, stem + "_2" + ext, ... (up to "_9999"),
// created empty.  Empty when none can be created (missing directory, no
// permission, every suffix taken).
std::string claim_capture_path(const std::string& stem, const std::string& ext);

// A claimed time-based name in `dir` (ending with '/'): "2014-12-31_09-05-07.bmp".
std::string claim_capture_path_now(const std::string& dir, const char* ext);

// The name a recording that continues `path` in a new file gets: path itself
// is taken, so "out.avi" continues in "out_2.avi", then "out_3.avi".
std::string claim_continuation_path(const std::string& path);
