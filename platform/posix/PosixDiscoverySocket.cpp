#include "platform/posix/PosixDiscoverySocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/Waits.h"

namespace korvane::posix {

bool PosixDiscoverySocket::Fail() {
    m_lastError = errno;
    return false;
}

bool PosixDiscoverySocket::Open() {
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd < 0) return Fail();
    // Tells on which interface each answer came in.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return true;
}

void PosixDiscoverySocket::AllowBroadcast() {
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

bool PosixDiscoverySocket::Bind(std::uint16_t localPort) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // `|| Fail()` records errno and yields false, so a failed bind returns false with LastError
    // set.
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 || Fail();
}

bool PosixDiscoverySocket::SendBroadcast(const std::uint8_t* data, std::size_t bytes,
                                         std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (m_targets.empty()) {
        const ssize_t sent =
            ::sendto(m_fd, data, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return sent == static_cast<ssize_t>(bytes) || Fail();
    }
    for (const in_addr target : m_targets) {
        to.sin_addr = target;
        const ssize_t sent =
            ::sendto(m_fd, data, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // The first address whose send falls short ends the loop, and the addresses after it get
        // nothing.
        if (sent != static_cast<ssize_t>(bytes)) return Fail();
    }
    return true;
}

bool PosixDiscoverySocket::ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                                       DeviceAddress& sender) {
    const Deadline deadline = DeadlineAfter(limit);
    for (;;) {
        // A time-out or a stop also goes through Fail, so LastError then holds the errno that
        // WaitUntilReady left.
        if (!WaitUntilReady(m_fd, POLLIN, deadline, m_stop)) return Fail();
        sockaddr_in from{};
        iovec buffer{into, capacity};
        // Room for exactly one in_pktinfo control message, aligned as cmsghdr requires.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &buffer;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Never a blocking receive: the kernel may report the socket readable
        // and then drop the datagram (a bad checksum does), and a blocking
        // call would then wait for the next datagram with no limit at all.
        // MSG_TRUNC gives the datagram's real length, so an answer too long
        // for the buffer fails here instead of being cut without a word.
        const ssize_t got = ::recvmsg(m_fd, &message, MSG_TRUNC | MSG_DONTWAIT);
        if (got < 0) {
            // The socket was reported readable but the datagram was dropped, so this goes back to
            // poll with the deadline unchanged.
            if (WouldBlock(errno)) continue;
            return Fail();
        }
        // With MSG_TRUNC, a 600-byte datagram into a 512-byte buffer returns 600, so it is refused
        // here. It has still been consumed, and the socket can go on receiving.
        if (static_cast<std::size_t>(got) > capacity) {
            m_lastError = EMSGSIZE;
            return false;
        }
        m_lastLength = static_cast<std::size_t>(got);
        // Reset first, so that an answer without IP_PKTINFO reports 0 rather than the previous
        // answer's interface.
        m_lastInterface = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out with memcpy because CMSG_DATA need not be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                m_lastInterface = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        sender.networkOrder = from.sin_addr.s_addr;
        return true;
    }
}

void PosixDiscoverySocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Set to -1 even when already closed, so the destructor after Close does nothing.
    m_fd = -1;
}

}  // namespace korvane::posix
