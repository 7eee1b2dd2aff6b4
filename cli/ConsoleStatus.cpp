#include "cli/ConsoleStatus.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

void WriteAll(int fd, const char* data, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to report a broken stdout
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
}

}  // namespace

ConsoleStatus::ConsoleStatus(int fd) : m_fd(fd), m_terminal(::isatty(fd) == 1) {}

void ConsoleStatus::SetStatus(const char16_t* text) {
    // Status texts are short; only a dropped path can be long.
    char line[PATH_MAX * 4 + 16];
    if (!posix::Utf16ToUtf8(text, line, sizeof line)) std::strcpy(line, "?");
    std::size_t length = std::strlen(line);
    const bool endsWithLineFeed = length > 0 && line[length - 1] == '\n';
    if (m_terminal) {
        if (endsWithLineFeed) --length;
        WriteAll(m_fd, "\r\033[K", 4);
        WriteAll(m_fd, line, length);
    } else {
        if (!endsWithLineFeed) line[length++] = '\n';
        WriteAll(m_fd, line, length);
    }
    m_shownAny = true;
}

void ConsoleStatus::Finish() {
    if (m_terminal && m_shownAny) WriteAll(m_fd, "\n", 1);
}

}  // namespace korvane::cli
