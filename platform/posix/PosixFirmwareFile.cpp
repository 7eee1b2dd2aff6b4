/*
 * Opens a firmware image read-only, refuses anything but a regular file, and records why an open
 * failed. Open keeps the descriptor, length and modification time from fstat. Length reports that
 * length, and Read checks both values again after reading. Close, which Open calls first, lets one
 * object open files again and again.
 */
#include "platform/posix/PosixFirmwareFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::posix {

bool PosixFirmwareFile::Open(const char* path) {
    Close();
    // O_NONBLOCK so that a FIFO or device node cannot hang the open; such
    // things are refused below anyway.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        m_whyNot = errno == ENOENT || errno == ENOTDIR ? OpenFailure::NoSuchFile
                   : errno == EACCES || errno == EPERM ? OpenFailure::PermissionDenied
                   : errno == EISDIR                   ? OpenFailure::IsFolder
                                                       : OpenFailure::Unknown;
        return false;
    }
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // A descriptor fstat cannot describe is closed as Unknown; a directory that open accepted
        // read-only is reported as IsFolder.
        m_whyNot = known && S_ISDIR(info.st_mode) ? OpenFailure::IsFolder
                   : known                        ? OpenFailure::NotPlainFile
                                                  : OpenFailure::Unknown;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = static_cast<std::uint64_t>(info.st_size);
    m_modified = info.st_mtim;
    return true;
}

bool PosixFirmwareFile::Length(std::uint64_t& bytes) {
    if (m_fd < 0) return false;
    bytes = m_length;
    return true;
}

long PosixFirmwareFile::Read(std::uint8_t* into, std::uint32_t count) {
    if (m_fd < 0) return -1;
    if (count == 0) return 0;
    ssize_t got;
    do {
        // Always from offset 0, so each call reads the file's first count bytes and keeps no
        // position; an interrupted read is retried.
        got = ::pread(m_fd, into, count, 0);
    } while (got < 0 && errno == EINTR);
    struct stat after;
    if (::fstat(m_fd, &after) != 0 || static_cast<std::uint64_t>(after.st_size) != m_length ||
        after.st_mtim.tv_sec != m_modified.tv_sec || after.st_mtim.tv_nsec != m_modified.tv_nsec) {
        return -1;
    }
    return static_cast<long>(got);
}

void PosixFirmwareFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_length = 0;
}

}  // namespace korvane::posix
