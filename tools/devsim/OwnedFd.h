// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

namespace korvane::devsim {

// Owns one file descriptor, with -1 meaning none, and closes it on destruction or when Reset
// replaces it; copying is deleted and a move leaves the source at -1, so the descriptor is closed
// once.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : m_fd(fd) {}
    ~OwnedFd() { Reset(-1); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace korvane::devsim
