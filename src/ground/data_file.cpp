#include "ground/data_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/host_link.h"

namespace {

// Opens path for reading if it names a regular file; -1 otherwise.  O_NONBLOCK
// keeps a FIFO from blocking the open; it has no effect on regular files.
int open_regular(const std::string& path, uint64_t* length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

std::string program_file(const HostLink* frontend, const char* name) {
    return (frontend ? frontend->program_dir : std::string()) + name;
}

DataFile read_data_file(const std::string& path, uint8_t* buffer, std::size_t max) {
    DataFile result;
    int fd = open_regular(path, &result.length);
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
    int fd = open_regular(path, length);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool write_data_file(const std::string& path, const uint8_t* data, std::size_t size) {
    const std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == size;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
