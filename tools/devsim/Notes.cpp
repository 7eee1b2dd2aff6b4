#include "tools/devsim/Notes.h"

#include <cstdarg>
#include <cstdio>

namespace korvane::devsim {
namespace {

bool g_silent = false;

}  // namespace

void SilenceNotes() { g_silent = true; }

void Note(const char* format, ...) {
    if (g_silent) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One call, so that the threads of several connections never cut into
    // each other's lines.
    std::fprintf(stderr, "korvane-devsim: %s\n", line);
}

}  // namespace korvane::devsim
