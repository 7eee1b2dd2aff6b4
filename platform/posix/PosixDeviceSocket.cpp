/*
 * Implements the TCP seam on a non-blocking socket. Each waiting call polls through WaitUntilReady
 * against one deadline taken from its WaitLimit and against the stop flag. A false return with
 * errno ETIMEDOUT is read as the limit running out. When poll says ready but the call would still
 * block, the call goes back to waiting. Create must come before Connect.
 */
#include "platform/posix/PosixDeviceSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/Waits.h"

namespace korvane::posix {

bool PosixDeviceSocket::Create() {
    // Closes any socket already held, so a second Create does not leak a descriptor.
    Close();
    // Non-blocking throughout: every wait is a poll() that a stop ends too,
    // whichever thread the signal landed on.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (m_fd < 0) return false;
    // Stop-and-wait: a message held back for coalescing only adds a round trip.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

ConnectResult PosixDeviceSocket::Connect(DeviceAddress address, std::uint16_t port,
                                         WaitLimit limit) {
    if (m_fd < 0) return ConnectResult::Failed;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.networkOrder;
    const auto failure = [](int error) {
        return error == ENETUNREACH || error == EHOSTUNREACH ? ConnectResult::Unreachable
                                                             : ConnectResult::Failed;
    };
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect, while any other errno has
        // already failed, for example ENETUNREACH gives Unreachable.
        if (errno != EINPROGRESS) return failure(errno);
        if (!WaitUntilReady(m_fd, POLLOUT, DeadlineAfter(limit), m_stop)) {
            return errno == ETIMEDOUT ? ConnectResult::TimedOut : ConnectResult::Failed;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // Writability only says the attempt ended; SO_ERROR says how. For example, ECONNREFUSED
        // yields Failed and EHOSTUNREACH yields Unreachable.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ConnectResult::Failed;
        if (error != 0) return failure(error);
    }
    return ConnectResult::Connected;
}

bool PosixDeviceSocket::Send(const std::uint8_t* data, std::size_t bytes, WaitLimit limit) {
    if (m_fd < 0 || Stopped(m_stop)) return false;
    const Deadline deadline = DeadlineAfter(limit);
    // A block normally fits the send buffer at once; what a full buffer
    // leaves over goes out piece by piece against the same deadline.
    std::size_t done = 0;
    while (done < bytes) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(m_fd, data + done, bytes - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
        } else if (sent < 0 && !WouldBlock(errno)) {
            return false;
        } else if (!WaitUntilReady(m_fd, POLLOUT, deadline, m_stop)) {
            return false;
        }
    }
    return true;
}

long PosixDeviceSocket::Receive(std::uint8_t* into, std::size_t capacity, WaitLimit limit) {
    if (m_fd < 0 || Stopped(m_stop)) return -1;
    const Deadline deadline = DeadlineAfter(limit);
    for (;;) {
        if (!WaitUntilReady(m_fd, POLLIN, deadline, m_stop)) {
            return errno == ETIMEDOUT ? kReceiveTimedOut : -1;
        }
        const ssize_t got = ::recv(m_fd, into, capacity, MSG_DONTWAIT);
        // Readiness may not hold, so a would-block result goes back to waiting. Data, 0 for a
        // closed peer, or any other error returns as it is.
        if (got >= 0 || !WouldBlock(errno)) return static_cast<long>(got);
    }
}

bool PosixDeviceSocket::HasInput() {
    if (m_fd < 0) return false;
    std::uint8_t byte;
    // MSG_PEEK leaves the byte for the next Receive. Both 0 (closed) and -1 (nothing waiting, or
    // an error) give false.
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool PosixDeviceSocket::InputArrives(WaitLimit limit) {
    if (m_fd < 0) return false;
    const Deadline deadline = DeadlineAfter(limit);
    for (;;) {
        if (!WaitUntilReady(m_fd, POLLIN, deadline, m_stop)) return false;
        std::uint8_t byte;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return true;
        if (got == 0 || !WouldBlock(errno)) return false;  // closed, or broken
    }
}

void PosixDeviceSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Always set to -1, so a repeated Close or the destructor does nothing more.
    m_fd = -1;
}

}  // namespace korvane::posix
