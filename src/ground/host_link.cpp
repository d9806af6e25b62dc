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
