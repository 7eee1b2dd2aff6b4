#include "platform/posix/PosixDeviceSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/Waits.h"

namespace korvane::posix {

bool PosixDeviceSocket::Create() {
    Close();
    // Non-blocking, so that every wait below runs against its own limit.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (m_fd < 0) return false;
    // Stop-and-wait: a message held back for coalescing only adds a round trip.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool PosixDeviceSocket::Connect(DeviceAddress address, std::uint16_t port, int limitMs) {
    if (m_fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.networkOrder;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS) return false;
    if (!WaitUntilReady(m_fd, POLLOUT, DeadlineAfter(limitMs))) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

long PosixDeviceSocket::Send(const std::uint8_t* data, std::size_t bytes, int limitMs) {
    if (m_fd < 0) return -1;
    const Deadline deadline = DeadlineAfter(limitMs);
    std::size_t sent = 0;
    // A message normally leaves whole in the first send; the loop only
    // covers a full send buffer.
    while (sent < bytes) {
        const ssize_t n = ::send(m_fd, data + sent, bytes - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitUntilReady(m_fd, POLLOUT, deadline)) return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<long>(sent);
}

long PosixDeviceSocket::Receive(std::uint8_t* into, std::size_t capacity, int limitMs) {
    if (m_fd < 0) return -1;
    const Deadline deadline = DeadlineAfter(limitMs);
    for (;;) {
        if (!WaitUntilReady(m_fd, POLLIN, deadline)) return -1;
        const ssize_t n = ::recv(m_fd, into, capacity, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
}

void PosixDeviceSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace korvane::posix
