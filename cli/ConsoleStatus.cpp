#include "cli/ConsoleStatus.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

// False once the reader is gone; the run goes on regardless, and its exit
// status still tells the verdict.
bool WriteAll(int fd, const char* data, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file name is the one text that comes from outside: its escape sequences
// would act on the terminal, and a line feed in it would break the one line
// per text that scripts read.
void MaskControlCharacters(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) text[i] = '?';
    }
}

}  // namespace

ConsoleStatus::ConsoleStatus(int fd) : m_fd(fd), m_terminal(::isatty(fd) == 1) {}

void ConsoleStatus::SetStatus(const char16_t* text) {
    // Status texts are short; only a dropped path can be long.
    char line[PATH_MAX * 4 + 16];
    if (!posix::Utf16ToUtf8(text, line, sizeof line)) std::strcpy(line, "?");
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') --length;
    MaskControlCharacters(line, length);
    m_shownAny = true;
    if (!m_readerPresent) return;
    if (m_terminal) {
        m_readerPresent = WriteAll(m_fd, "\r\033[K", 4) && WriteAll(m_fd, line, length);
    } else {
        line[length++] = '\n';
        m_readerPresent = WriteAll(m_fd, line, length);
    }
}

void ConsoleStatus::Finish() {
    if (m_terminal && m_shownAny && m_readerPresent) WriteAll(m_fd, "\n", 1);
}

}  // namespace korvane::cli
