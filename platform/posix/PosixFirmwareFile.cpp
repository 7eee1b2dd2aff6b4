#include "platform/posix/PosixFirmwareFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/Utf8.h"

namespace korvane::posix {

bool PosixFirmwareFile::Open(const char16_t* path) {
    Close();
    char utf8[PATH_MAX];
    if (!Utf16ToUtf8(path, utf8, sizeof utf8)) return false;
    // O_NONBLOCK so that a FIFO or device node cannot hang the open; such
    // things are refused below anyway.
    const int fd = ::open(utf8, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

std::uint64_t PosixFirmwareFile::Length() { return m_fd < 0 ? 0 : m_length; }

long PosixFirmwareFile::Read(std::uint8_t* into, std::uint32_t count) {
    if (m_fd < 0) return -1;
    if (count == 0) return 0;
    ssize_t got;
    do {
        got = ::pread(m_fd, into, count, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

void PosixFirmwareFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_length = 0;
}

}  // namespace korvane::posix
