/*
 * Reads regular files with size limits and replaces files so that the old content stays until the
 * new is complete. A replacement is written to a temporary file beside its target, synced, then
 * renamed over it; a sweep by name and age removes temporaries left behind. Failure causes travel
 * in errno, which is why several paths save or set it around close.
 */
#include "ground/data_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/host_link.h"

namespace {}  // namespace

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The result can be opened as a directory in each case: "a" gives ".", "/a" gives "/", "/d/a"
// gives "/d".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to path lands in: symlinks followed (a dangling one too,
// so that writing creates the file it names).
std::string follow_links(const std::string& path) {
    std::string p = path;
    // The bound ends a cycle of links; after 40 hops the path reached so far is returned.
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buffer, sizeof buffer - 1);
        // Both a path that is no link and one that does not exist end the chain here, so a
        // dangling link yields the missing file's name.
        if (n < 0) return p;
        // readlink does not terminate the text; the byte held back in the call above leaves room
        // for the zero.
        buffer[n] = 0;
        if (buffer[0] == '/') p = buffer;
        else p = folder_of(p) + "/" + buffer;
    }
    return p;
}

}  // namespace

int open_regular_file(const std::string& path, uint64_t* length) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait before fstat could reject
    // it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno; read_whole_file takes EINVAL to mean not a
        // regular file.
        errno = EINVAL;
        return -1;
    }
    if (length) *length = static_cast<uint64_t>(st.st_size);
    return fd;
}

int create_regular_file(const std::string& path) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Truncating only after the type check, not with O_TRUNC at open, leaves anything rejected
    // above untouched. F_SETFL with 0 then drops O_NONBLOCK, which was wanted only for the open.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::string program_file(const HostLink* frontend, const char* name) {
    // No separator is inserted, so program_dir has to end in a slash unless it is empty.
    return (frontend ? frontend->program_dir : std::string()) + name;
}

// Reads at most max bytes, while length reports the size of the whole file, so a caller can tell
// that a file was longer than its buffer. A read error leaves opened false even if got counts
// bytes already stored.
DataFile read_data_file(const std::string& path, uint8_t* buffer, std::size_t max) {
    DataFile result;
    int fd = open_regular_file(path, &result.length);
    if (fd < 0) return result;
    bool failed = false;
    while (result.got < max) {
        ssize_t n = ::read(fd, buffer + result.got, max - result.got);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        result.got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    result.opened = !failed;
    return result;
}

bool data_file_length(const std::string& path, uint64_t* length) {
    int fd = open_regular_file(path, length);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

WholeFile read_whole_file(const std::string& path, uint64_t limit, std::string* text) {
    text->clear();
    uint64_t length = 0;
    const int fd = open_regular_file(path, &length);
    if (fd < 0)
        return errno == ENOENT ? WholeFile::missing : errno == EINVAL ? WholeFile::not_regular : WholeFile::failed;
    if (length > limit) {
        ::close(fd);
        return WholeFile::too_large;
    }
    // The length is taken at open: a file that grows meanwhile is read to
    // that length and no further.
    text->resize(static_cast<size_t>(length));
    size_t got = 0;
    bool failed = false;
    while (got < text->size()) {
        const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    // whole_file_problem turns errno into text for the failed status, so the read's error must
    // outlive close and resize. Callers need to ask for that text before another call changes
    // errno.
    const int saved = errno;
    ::close(fd);
    // A file that shrank after the open ends early; this trims the zero bytes resize put in, and
    // the result still counts as read.
    text->resize(got);
    errno = saved;
    return failed ? WholeFile::failed : WholeFile::read;
}

std::string whole_file_problem(WholeFile status, const char* limit_text) {
    switch (status) {
    case WholeFile::read: return {};
    case WholeFile::missing: return std::strerror(ENOENT);
    case WholeFile::not_regular: return "not a regular file";
    case WholeFile::too_large: return std::string("larger than ") + limit_text;
    case WholeFile::failed: break;
    }
    return std::strerror(errno);
}

bool FileReplacement::fail(const char* what) {
    // The first error is kept, since later ones tend to follow from it. The constant false lets
    // callers return this call directly.
    if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool FileReplacement::create(const std::string& path) {
    abandon();
    error_.clear();
    path_ = path;
    target_ = follow_links(path);
    published_ = false;
    size_ = 0;

    struct stat old;
    const bool replacing = ::stat(target_.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        error_ = "not a regular file";
        return false;
    }
    // The process id separates processes and the atomic counter separates threads and objects
    // within one. For target "/d/a.txt", process 12 and count 0 the name is "/d/.a.txt.tmp12-0";
    // staying in the target's folder keeps the later rename within one file system.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, so a file dialog does not list it while a recording runs.
        const size_t slash = target_.rfind('/');
        const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
        temp_ = target_.substr(0, name_at) + "." + target_.substr(name_at) + ".tmp" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, with the next count; other errors would
        // repeat.
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_.clear();
        return fail("cannot create");
    }
    if (replacing) {
        // Owner first (it changes only for root): a new owner clears the
        // set-id bits that the mode then restores.
        [[maybe_unused]] const int owned = ::fchown(fd_, old.st_uid, old.st_gid);
        [[maybe_unused]] const int moded = ::fchmod(fd_, old.st_mode & 07777);
    }
    return true;
}

bool FileReplacement::write_at(uint64_t offset, const void* data, std::size_t size) {
    // After an error only bytes already in the file may be rewritten (a
    // header that counts what did reach the disk).
    if (fd_ < 0 || (failed() && offset + size > size_)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write error");
        }
        if (n == 0) {
            // A zero return sets no errno, so one is supplied for the message.
            errno = ENOSPC;
            return fail("write error");
        }
        done += static_cast<std::size_t>(n);
    }
    // Reached only when the whole range is written, so size_ never counts a part of a failed
    // write.
    if (offset + size > size_) size_ = offset + size;
    return true;
}

bool FileReplacement::write(const void* data, std::size_t size) { return write_at(size_, data, size); }

bool FileReplacement::sync() {
    if (fd_ < 0 || failed()) return false;
    if (::fdatasync(fd_) != 0) return fail("write error");
    return true;
}

bool FileReplacement::move_into_place() {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return fail("cannot replace");
    published_ = true;
    // The temporary name no longer exists; clearing it keeps abandon from trying to unlink it. The
    // descriptor stays open on the same file, so writes after publish go to the target.
    temp_.clear();
    // The new name on the disk as well.
    const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened, so a folder that cannot be opened or synced does not turn
    // the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Puts the file under its final name while it stays open for writing. Repeated calls return true
// without syncing again.
bool FileReplacement::publish() {
    if (fd_ < 0 || failed()) return false;
    if (published_) return true;
    return sync() && move_into_place();
}

bool FileReplacement::commit() {
    if (fd_ < 0) return false;
    // Data is synced and the descriptor closed before the rename, so an error in either leaves the
    // old target in place.
    bool ok = !failed() && sync();
    if (::close(fd_) != 0 && ok) ok = fail("write error");
    fd_ = -1;
    if (ok && !published_) ok = move_into_place();
    // After a failure this removes the temporary; after a rename temp_ is empty and nothing is
    // deleted. error_ survives for the caller to read.
    abandon();
    return ok;
}

void FileReplacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

namespace {

// ".NAME.tmpPID-N", as FileReplacement::create names its files.
bool temporary_name(const char* name) {
    if (name[0] != '.') return false;
    const char* tmp = std::strstr(name + 1, ".tmp");
    if (!tmp || tmp == name + 1) return false;
    // NAME may itself contain ".tmp": in ".a.tmpx.tmp12-0" only the last one starts the process
    // id.
    for (const char* next; (next = std::strstr(tmp + 1, ".tmp"));) tmp = next;  // the last ".tmp"
    const char* p = tmp + 4;
    auto digits = [&p] {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p > start;
    };
    if (!digits() || *p++ != '-' || !digits()) return false;
    return *p == 0;
}

}  // namespace

// Age alone decides whether a matching file is stale, as the process id in its name is not
// consulted; the limit must exceed the longest pause between writes of a live replacement. A file
// exactly at the limit, or dated in the future, stays.
int remove_stale_temporaries(const std::string& folder, int64_t max_age_seconds) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!temporary_name(entry->d_name)) continue;
        struct stat st;
        // Not following links means a symlink with a matching name is seen as a link and skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - static_cast<int64_t>(st.st_mtime) <= max_age_seconds) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error) {
    FileReplacement file;
    bool ok = file.create(path) && file.write(data, size) && file.commit();
    if (!ok && error) *error = file.error();
    return ok;
}

bool write_data_file(const std::string& path, const uint8_t* data, std::size_t size) {
    return replace_file(path, data, size);
}

// The parts land back to back, as write appends at size_: parts of 16 and 100 bytes start at 0 and
// 16. The first failure stops the loop and skips the commit, so the target keeps its old content.
bool write_data_file(const std::string& path, const DataSpan* parts, std::size_t count) {
    FileReplacement file;
    bool ok = file.create(path);
    for (std::size_t i = 0; ok && i < count; ++i) ok = file.write(parts[i].data, parts[i].size);
    return ok && file.commit();
}
