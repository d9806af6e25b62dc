// Bounded reads and safe writes of the machine's data files (ROM images,
// cartridges, the clock memory and the sensor values), and of every other
// file the program reads or writes.
//
// Only regular files are read: a directory, a device or a pipe named like a
// data file counts as missing, and the open never blocks (a FIFO is refused
// before anything waits on it).  Reads never go past the caller's buffer.
//
// Files are written under a hidden temporary name (".NAME.tmp...") in the
// folder of their target and renamed over it only once complete and on the
// disk, so a full disk, a kill or a write error leaves the old file whole.
// A target that is a symlink stays one (the file it points to is replaced)
// and a replaced file keeps its permission bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HostLink;

// The last component of a path ("game.dsk" of "/games/game.dsk").
std::string file_name_of(const std::string& path);

// The machine's data file name in the front end's program directory.
std::string program_file(const HostLink* frontend, const char* name);

struct DataFile {
    bool opened = false;  // a regular file was opened and read without error
    uint64_t length = 0;  // file length in bytes at open time
    std::size_t got = 0;  // bytes placed in the buffer
};

// Reads up to max bytes from the start of path into buffer.
DataFile read_data_file(const std::string& path, uint8_t* buffer, std::size_t max);

// Length of a regular file, or false when it cannot be opened.
bool data_file_length(const std::string& path, uint64_t* length);

// A descriptor open for reading on path when it names a regular file, else
// -1 (errno says why; EINVAL for a file that is not regular).  O_NONBLOCK
// keeps a FIFO from blocking the open and has no effect on regular files.
int open_regular_file(const std::string& path, uint64_t* length = nullptr);

// A descriptor open for writing on path, emptied, when path names a regular
// file or nothing yet (the file is then created); else -1 with errno
// (EINVAL for a FIFO, a device or a folder).  For logs written as they go;
// a file that must stay whole on a failure goes through FileReplacement.
int create_regular_file(const std::string& path);

// A whole regular file of at most limit bytes, read into text.
enum class WholeFile { read, missing, not_regular, too_large, failed };
// errno tells the reason of failed (and of not_regular: EINVAL).
WholeFile read_whole_file(const std::string& path, uint64_t limit, std::string* text);
// "not a regular file", "larger than LIMIT", the system's reason; empty for read.
std::string whole_file_problem(WholeFile status, const char* limit_text);

// A file being written through a temporary file beside its target.
//   create(path)  the temporary file; false when path names something that
//                 is not a regular file (a FIFO, a directory) or the folder
//                 refuses.  Nothing is touched at the target.
//   write / write_at   every byte or false; the first error is kept.  After
//                 an error write_at still rewrites bytes already written.
//   publish()     renames the temporary file over the target now, leaving
//                 it open for more writes (a recording, once it has data).
//   commit()      flushes to the disk, closes, and renames (when not yet
//                 published).  False on any error; the old file then stays.
//   abandon()     closes; an unpublished temporary file is removed.
class FileReplacement {
public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement() { abandon(); }

    bool create(const std::string& path);
    bool write(const void* data, std::size_t size);
    bool write_at(uint64_t offset, const void* data, std::size_t size);
    // Data and size on the disk (fdatasync).
    bool sync();
    bool publish();
    bool commit();
    void abandon();

    bool is_open() const { return fd_ >= 0; }
    bool published() const { return published_; }
    bool failed() const { return !error_.empty(); }
    // "No space left on device" and the like; empty while all went well.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }

private:
    bool fail(const char* what);
    bool move_into_place();

    int fd_ = -1;
    std::string path_;    // as given
    std::string target_;  // the file replaced (a symlink followed)
    std::string temp_;
    bool published_ = false;
    uint64_t size_ = 0;
    std::string error_;
};

// Removes from folder the temporary files of FileReplacement (".NAME.tmpPID-N")
// last changed more than max_age_seconds ago: what a killed save or
// recording left.  Nothing else is touched, nor any file that is not regular.
// Returns how many were removed.
int remove_stale_temporaries(const std::string& folder, int64_t max_age_seconds = 24 * 60 * 60);

// Replaces path with size bytes through a FileReplacement.  False (with the
// reason in *error) when anything failed; the old file is then unchanged.
bool replace_file(const std::string& path, const void* data, std::size_t size, std::string* error = nullptr);

// Replaces path with size bytes, as replace_file.
bool write_data_file(const std::string& path, const uint8_t* data, std::size_t size);

// The same with the file's bytes in pieces, written in order without being
// gathered first.
struct DataSpan {
    const uint8_t* data;
    std::size_t size;
};
bool write_data_file(const std::string& path, const DataSpan* parts, std::size_t count);
