#include "platform/posix/PosixDeviceSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/posix/Waits.h"

namespace korvane::posix {
namespace {

bool SetTimeLimit(int fd, int option, int limitMs) {
    timeval limit{limitMs / 1000, static_cast<suseconds_t>(limitMs % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

}  // namespace

bool PosixDeviceSocket::Create() {
    Close();
    // Non-blocking until connected, so that the connection attempt has a limit.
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
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return false;
        if (!WaitUntilReady(m_fd, POLLOUT, DeadlineAfter(limitMs))) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    // From here on blocking calls with kernel time limits: one system call
    // per send and per receive, which is what a block exchange costs.
    const int flags = ::fcntl(m_fd, F_GETFL);
    return flags >= 0 && ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long PosixDeviceSocket::Send(const std::uint8_t* data, std::size_t bytes, int limitMs) {
    if (m_fd < 0) return -1;
    if (limitMs != m_sendLimitMs) {
        if (!SetTimeLimit(m_fd, SO_SNDTIMEO, limitMs)) return -1;
        m_sendLimitMs = limitMs;
    }
    ssize_t sent;
    do {
        sent = ::send(m_fd, data, bytes, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

long PosixDeviceSocket::Receive(std::uint8_t* into, std::size_t capacity, int limitMs) {
    if (m_fd < 0) return -1;
    if (limitMs != m_receiveLimitMs) {
        if (!SetTimeLimit(m_fd, SO_RCVTIMEO, limitMs)) return -1;
        m_receiveLimitMs = limitMs;
    }
    // A signal restarts the wait with the whole limit again; signals are rare
    // enough here that the bound still holds in practice.
    ssize_t got;
    do {
        got = ::recv(m_fd, into, capacity, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

void PosixDeviceSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_sendLimitMs = -1;
    m_receiveLimitMs = -1;
}

}  // namespace korvane::posix
