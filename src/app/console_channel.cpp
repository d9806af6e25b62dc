// The console's text channel: the process's terminal, a pipe of commands, or
// an xterm window on a pseudo-terminal of our own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"

extern char** environ;

ConsoleChannel::ConsoleChannel(Kind kind, int in_fd, int out_fd, bool owned, pid_t window_pid)
    : kind_(kind), in_fd_(in_fd), out_fd_(out_fd), owned_(owned), window_pid_(window_pid) {
    if (kind_ != Kind::terminal || tcgetattr(in_fd_, &saved_) != 0) return;
    // Raw input: every key arrives at once and unechoed; Ctrl+C still signals.
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_set_ = tcsetattr(in_fd_, TCSANOW, &raw) == 0;
}

ConsoleChannel::~ConsoleChannel() {
    if (raw_set_) tcsetattr(in_fd_, TCSANOW, &saved_);
    if (owned_) {
        close(in_fd_);
        if (out_fd_ != in_fd_) close(out_fd_);
    }
    if (window_pid_ > 0) {
        kill(window_pid_, SIGTERM);
        while (waitpid(window_pid_, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

int ConsoleChannel::read_some(char* buffer, int size, int timeout_ms) {
    pollfd p{in_fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    ssize_t n = read(in_fd_, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return -1;  // end of file, or the terminal went away (EIO)
}

void ConsoleChannel::write_text(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(out_fd_, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader is gone; the console goes on silently
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

namespace {

// Set before the console thread that reads it starts.
bool window_placed = false;
int window_x = 0, window_y = 0;

// An xterm in slave mode on a new pseudo-terminal: xterm keeps the master
// side, the console reads and writes the slave side.
std::unique_ptr<ConsoleChannel> open_window(std::string* error) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (error) *error = "no terminal for the debugger (standard input is not one and DISPLAY is unset)";
        return nullptr;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        if (error) *error = "cannot open a pseudo-terminal for the debugger";
        return nullptr;
    }
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        close(master);
        if (error) *error = "cannot open a pseudo-terminal for the debugger";
        return nullptr;
    }
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        if (error) *error = "cannot open a pseudo-terminal for the debugger";
        return nullptr;
    }
    // The master must survive the exec; it is the only fd xterm inherits on purpose.
    fcntl(master, F_SETFD, 0);

    char slave_option[160];
    std::snprintf(slave_option, sizeof slave_option, "-S%s/%d", slave_name, master);
    char title[] = "Debugger - RUVEV UDI2 vizo VOVAD Uvevad Iva";
    char geometry[64] = "80x40";
    if (window_placed) std::snprintf(geometry, sizeof geometry, "80x40+%d+%d", window_x, window_y);
    char opt_title[] = "-T", opt_geometry[] = "-geometry", opt_lines[] = "-sl", lines[] = "4000", opt_bg[] = "-bg",
         black[] = "black", opt_fg[] = "-fg", white[] = "white";
    const char* programs[] = {"xterm", "x-terminal-emulator"};
    pid_t pid = -1;
    for (const char* program : programs) {
        char* argv[] = {const_cast<char*>(program),
                        opt_title,
                        title,
                        opt_geometry,
                        geometry,
                        opt_lines,
                        lines,
                        opt_bg,
                        black,
                        opt_fg,
                        white,
                        slave_option,
                        nullptr};
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) break;
        pid = -1;
    }
    close(master);
    if (pid < 0) {
        close(slave);
        if (error) *error = "cannot start xterm for the debugger";
        return nullptr;
    }
    return std::make_unique<ConsoleChannel>(ConsoleChannel::Kind::terminal, slave, slave, true, pid);
}

}  // namespace

void ConsoleChannel::place_window(int x, int y) {
    window_placed = true;
    window_x = x < 0 ? 0 : x;
    window_y = y < 0 ? 0 : y;
}

std::unique_ptr<ConsoleChannel> ConsoleChannel::open_for_process(std::string* error) {
    // A terminal counts only while the program is its foreground job; in the
    // background, reading it would stop the whole program (SIGTTIN).
    if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        int out = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
        return std::make_unique<ConsoleChannel>(Kind::terminal, STDIN_FILENO, out, false);
    }
    struct stat st {};
    if (!isatty(STDIN_FILENO) && fstat(STDIN_FILENO, &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)))
        return std::make_unique<ConsoleChannel>(Kind::lines, STDIN_FILENO, STDOUT_FILENO, false);
    return open_window(error);
}
