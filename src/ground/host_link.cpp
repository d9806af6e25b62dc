/*
 * Formats messages for the status line and calls a hook after each.
 */
#include "ground/host_link.h"

#include <cstdarg>
#include <cstdio>

void HostLink::show_status(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(status_text, sizeof status_text, format, args);
    va_end(args);
    status_countdown = 4;
    status_shown();
}

// show_status() runs first, so error_shown() finds the message in status_text.
void HostLink::report_write_error(const char* what, const std::string& path) {
    write_error = true;
    show_status("%s: Write error in %s", what, path.c_str());
    error_shown();
}
