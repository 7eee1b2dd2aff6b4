// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

namespace korvane::devsim {

// Owns one file descriptor, -1 meaning none. Reset() closes the old one before taking the new, the
// destructor closes it, and moving hands it over, leaving -1 behind.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace korvane::devsim
