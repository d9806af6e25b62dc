#include "ground/data_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
    const DataSpan whole{data, size};
    return write_data_file(path, &whole, 1);
}

bool write_data_file(const std::string& path, const DataSpan* parts, std::size_t count) {
    const std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<iovec> io;
    io.reserve(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].size > 0) io.push_back({const_cast<uint8_t*>(parts[i].data), parts[i].size});
        total += parts[i].size;
    }
    // Space taken at once (where the file system can): a full disk fails
    // here, and the rename below has no blocks left to allocate, which
    // would make it write the whole file out first.
    if (total > 0) ::fallocate(fd, 0, 0, static_cast<off_t>(total));
    bool ok = true;
    std::size_t next = 0;  // the first piece not written in full
    while (ok && next < io.size()) {
        const int n_io = static_cast<int>(std::min<std::size_t>(io.size() - next, IOV_MAX));
        ssize_t n = ::writev(fd, io.data() + next, n_io);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) ok = false;
        auto done = static_cast<std::size_t>(n);
        while (next < io.size() && done >= io[next].iov_len) done -= io[next++].iov_len;
        if (done > 0) {
            io[next].iov_base = static_cast<uint8_t*>(io[next].iov_base) + done;
            io[next].iov_len -= done;
        }
    }
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
