/*
 * Reads packets from a raw IPv4 TCP socket and keeps only those that open a connection (SYN
 * without ACK) to a given destination port. Each packet is read as its IPv4 header followed by the
 * TCP header, with fields taken at fixed offsets in network byte order.
 */
#include "tools/devsim/RefusalWatch.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::devsim {
namespace {

constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kAck = 0x10;

std::uint16_t Read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

}  // namespace

RefusalWatch::~RefusalWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RefusalWatch::Open() {
    m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP);
    return m_fd >= 0;
}

bool RefusalWatch::ReadAttempt(std::uint16_t port, sockaddr_in& from, in_addr& to) {
    std::uint8_t packet[128];  // the IPv4 and TCP headers are all that is read
    const ssize_t got = ::recv(m_fd, packet, sizeof packet, 0);
    if (got < 20) return false;
    // The header length is the low nibble counted in 4-byte words: a nibble of 5 gives 20 bytes.
    const std::size_t ipHeader = std::size_t{packet[0] & 0x0Fu} * 4;
    // The 14 bytes reach the TCP flags byte at offset 13, so tcp[13] is inside what was read.
    if (static_cast<std::size_t>(got) < ipHeader + 14) return false;
    const std::uint8_t* tcp = packet + ipHeader;
    const std::uint8_t flags = tcp[13];
    // A SYN with ACK is the reply half of a handshake, so it is not counted as an attempt; the
    // destination port sits at TCP offset 2.
    if ((flags & kSyn) == 0 || (flags & kAck) != 0 || Read16(tcp + 2) != port) return false;
    // The IPv4 destination address is at offset 16 and the source at 12.
    std::memcpy(&to, packet + 16, sizeof to);
    from = sockaddr_in{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, packet + 12, sizeof from.sin_addr);
    from.sin_port = htons(Read16(tcp));
    return true;
}

}  // namespace korvane::devsim
