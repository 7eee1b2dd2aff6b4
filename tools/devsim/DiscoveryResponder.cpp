#include "tools/devsim/DiscoveryResponder.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "BuildSettings.h"
#include "tools/devsim/AddressText.h"
#include "tools/devsim/SearchCheck.h"

namespace korvane::devsim {
namespace {

// The client repeats its search a few times in a row and takes the first
// answer; answering each repeat would only leave stale datagrams behind.
constexpr auto kBurstLength = std::chrono::milliseconds(1000);

// The content is never looked at; a readable one helps whoever captures it.
constexpr char kAnswer[] = "korvane-devsim";
constexpr std::size_t kOversizeAnswerBytes = 2000;
constexpr int kSeveralAnswers = 3;

}  // namespace

DiscoveryResponder::DiscoveryResponder(int fd, std::uint16_t port, UdpFault fault,
                                       std::FILE* log, ViolationLog& violations)
    : m_fd(fd), m_port(port), m_fault(fault), m_log(log), m_violations(violations) {}

void DiscoveryResponder::OnReadable() {
    // Larger than any datagram, so that the length below is the real one.
    static std::uint8_t datagram[65536];
    sockaddr_in from{};
    iovec part{datagram, sizeof datagram};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(m_fd, &message, 0);
    if (got < 0) return;  // EINTR, or an ICMP error left by an earlier answer
    const std::size_t bytes = static_cast<std::size_t>(got);

    in_addr destination{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination = info.ipi_addr;
        }
    }

    const std::string sender = AddressText(from.sin_addr, from.sin_port);
    const std::string problem = CheckSearchDatagram(datagram, bytes, kBuildDeviceSettings.mask);
    if (m_log != nullptr) {
        std::fprintf(m_log, "%s -> %s %zu %s\n", sender.c_str(),
                     AddressText(destination, htons(m_port)).c_str(), bytes,
                     problem.empty() ? "ok" : "bad");
        std::fflush(m_log);
    }
    const bool startsBurst =
        StartsBurst({from.sin_addr.s_addr, from.sin_port}, Clock::now());
    if (!problem.empty()) {
        m_violations.Report("search datagram from " + sender + ": " + problem);
        return;
    }
    if (!startsBurst) return;
    std::printf("korvane-devsim: search from %s\n", sender.c_str());
    Answer(from);
}

bool DiscoveryResponder::StartsBurst(Sender sender, Clock::time_point now) {
    const auto known = m_burstStarts.find(sender);
    if (known != m_burstStarts.end() && now - known->second < kBurstLength) return false;
    m_burstStarts[sender] = now;
    return true;
}

void DiscoveryResponder::Answer(const sockaddr_in& to) {
    static const std::uint8_t oversize[kOversizeAnswerBytes] = {};
    const auto send = [&](const void* data, std::size_t bytes) {
        ::sendto(m_fd, data, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    switch (m_fault) {
    case UdpFault::None:
        send(kAnswer, sizeof kAnswer - 1);
        break;
    case UdpFault::Silent:
        break;
    case UdpFault::Empty:
        send(kAnswer, 0);
        break;
    case UdpFault::Oversize:
        send(oversize, sizeof oversize);
        break;
    case UdpFault::Several:
        for (int i = 0; i < kSeveralAnswers; ++i) send(kAnswer, sizeof kAnswer - 1);
        break;
    }
}

}  // namespace korvane::devsim
