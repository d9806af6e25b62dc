/*
 * Finds a free file name by trying to create each candidate in turn, so that the test and the
 * claim are one step. Callers get the path of an empty file that now exists, or an empty string.
 */
#include "app/capture_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/capture_files.h"

namespace {

// 0: created, 1: exists, -1: cannot be created.
int create_exclusive(const std::string& path) {
    // O_EXCL makes the kernel refuse an existing name, so no other process can slip in between.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EEXIST ? 1 : -1;
}

}  // namespace

std::string claim_capture_path(const std::string& stem, const std::string& ext) {
    for (int n = 1; n <= 9999; n++) {
        std::string path = n == 1 ? stem + ext : stem + "_" + std::to_string(n) + ext;
        int r = create_exclusive(path);
        if (r == 0) return path;
        // Any error but an existing name ends the search.
        if (r < 0) return "";
    }
    return "";
}

std::string claim_capture_path_now(const std::string& dir, const char* ext) {
    return claim_capture_path(dir + capture_file_name_now(""), ext);
}

std::string claim_continuation_path(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot in a directory name or at the start of the file name begins no extension. Without a
    // slash, npos + 1 wraps to 0, so a bare ".avi" is covered too and continues as ".avi_2".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
    const std::string stem = path.substr(0, dot), ext = path.substr(dot);
    for (int n = 2; n <= 9999; n++) {
        int r = create_exclusive(stem + "_" + std::to_string(n) + ext);
        if (r == 0) return stem + "_" + std::to_string(n) + ext;
        if (r < 0) return "";
    }
    return "";
}
