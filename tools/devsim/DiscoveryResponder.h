// The device's side of discovery: checks every search datagram and answers
// the first of each burst to the address and port it came from.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <utility>

#include "tools/devsim/Options.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {

class DiscoveryResponder {
public:
    // `fd` is bound with IP_PKTINFO on; `log` may be null.
    DiscoveryResponder(int fd, std::uint16_t port, UdpFault fault, std::FILE* log,
                       ViolationLog& violations);
    void OnReadable();

private:
    using Sender = std::pair<std::uint32_t, std::uint16_t>;  // address and port, network order
    using Clock = std::chrono::steady_clock;

    bool StartsBurst(Sender sender, Clock::time_point now);
    void Answer(const sockaddr_in& to);

    int m_fd;
    std::uint16_t m_port;
    UdpFault m_fault;
    std::FILE* m_log;
    ViolationLog& m_violations;
    std::map<Sender, Clock::time_point> m_burstStarts;
};

}  // namespace korvane::devsim
