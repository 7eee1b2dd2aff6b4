/*
 * Binds the UDP sockets the discovery search comes to and answers each search datagram on behalf
 * of the devices. OnReadable() reads one datagram together with its destination address and
 * interface, and checks it. It lets OpensWindow() throttle repeated searches from one sender and
 * asks Addressees() which devices the search is meant for. Answer() then replies from each of
 * those devices' sockets as the UDP fault says. Every datagram is logged, and each bad one is
 * reported as a violation. Open() must run first: it fills m_sockets, whose order Fds() and
 * OnReadable() share, and m_answerFds, indexed like Options::devices.
 */
#include "tools/devsim/DiscoveryResponder.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/socket.h>

#include "BuildSettings.h"
#include "tools/devsim/AddressText.h"
#include "tools/devsim/Bind.h"
#include "tools/devsim/Networks.h"
#include "tools/devsim/Notes.h"
#include "tools/devsim/SearchCheck.h"

namespace korvane::devsim {
namespace {

// The content is never looked at; a readable one helps whoever captures it.
constexpr char kAnswer[] = "korvane-devsim";
// The size of the datagram the oversize fault sends.
constexpr std::size_t kOversizeAnswerBytes = 2000;
constexpr int kSeveralAnswers = 3;

// Several emulators on one network each bind the search port: with
// SO_REUSEADDR every one of them gets each broadcast, and a unicast search
// goes to the socket bound to its very address.
int OpenUdp(in_addr address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (!Bind(fd, address, port)) {
        // errno is kept across close(), since Open()'s caller reports it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(const Options& options, std::FILE* log,
                                       ViolationLog& violations)
    : m_options(options), m_log(log), m_violations(violations) {}

bool DiscoveryResponder::Open(std::string& where) {
    const auto open = [&](in_addr address, std::size_t device) {
        where = AddressText(address, htons(m_options.udpPort));
        const int fd = OpenUdp(address, m_options.udpPort);
        if (fd < 0) return false;
        m_sockets.push_back({OwnedFd(fd), device});
        return true;
    };
    // The search socket comes first, at index 0, which m_answerFds falls back to.
    if (!open(m_options.udpBindAddress, kSearchSocket)) return false;
    const bool everyAddress = m_options.udpBindAddress.s_addr == htonl(INADDR_ANY);
    for (std::size_t d = 0; d < m_options.devices.size(); ++d) {
        const in_addr address = m_options.devices[d].address;
        const bool ownSocket = everyAddress && address.s_addr != htonl(INADDR_ANY);
        if (ownSocket && !open(address, d)) return false;
        // One entry per device, in device order; a device's own socket is the one just pushed.
        m_answerFds.push_back(ownSocket ? m_sockets.back().fd.Get() : m_sockets[0].fd.Get());
    }
    return true;
}

std::vector<int> DiscoveryResponder::Fds() const {
    std::vector<int> fds;
    for (const Socket& socket : m_sockets) fds.push_back(socket.fd.Get());
    return fds;
}

void DiscoveryResponder::OnReadable(std::size_t index) {
    const Socket& socket = m_sockets[index];
    // Larger than any datagram, so that the length below is the real one.
    static std::uint8_t datagram[65536];
    sockaddr_in from{};
    iovec part{datagram, sizeof datagram};
    // Room for the one control message asked for, IP_PKTINFO.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket.fd.Get(), &message, 0);
    if (got < 0) return;  // EINTR, or an ICMP error left by an earlier answer
    const std::size_t bytes = static_cast<std::size_t>(got);

    in_pktinfo arrival{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            std::memcpy(&arrival, CMSG_DATA(c), sizeof arrival);
        }
    }

    const std::string sender = AddressText(from.sin_addr, from.sin_port);
    const std::string destination = AddressText(arrival.ipi_addr, htons(m_options.udpPort));
    const std::string problem = CheckSearchDatagram(datagram, bytes, kBuildDeviceSettings.mask);
    std::string answeredBy;
    // Only a datagram that passes the check and opens a window is answered and noted; a bad or
    // throttled one is still logged below.
    if (problem.empty() && OpensWindow({from.sin_addr.s_addr, from.sin_port}, Clock::now())) {
        for (const std::size_t device : Addressees(socket, arrival.ipi_addr, arrival.ipi_ifindex)) {
            if (Answer(m_answerFds[device], from)) {
                answeredBy += " " + AddressText(m_options.devices[device].address);
            }
        }
        Note("search from %s to %s %s%s", sender.c_str(), destination.c_str(),
             answeredBy.empty() ? "left unanswered" : "answered by", answeredBy.c_str());
    }
    if (m_log != nullptr) {
        // The answering devices are named only when there are several to tell apart.
        const bool nameThem = m_options.devices.size() > 1 && !answeredBy.empty();
        std::fprintf(m_log, "%s -> %s %zu %s%s%s\n", sender.c_str(), destination.c_str(), bytes,
                     problem.empty() ? "ok" : "bad", nameThem ? " answered by" : "",
                     nameThem ? answeredBy.c_str() : "");
        std::fflush(m_log);
    }
    // A bad datagram is reported after it is logged, and it was never answered.
    if (!problem.empty()) m_violations.Report("search datagram from " + sender + ": " + problem);
}

bool DiscoveryResponder::OpensWindow(Sender sender, Clock::time_point now) {
    const auto window = std::chrono::milliseconds(m_options.searchWindowMs);
    // A window of 0 answers every search and keeps no table.
    if (window.count() == 0) return true;
    // Once per window at most, so that each datagram costs the same however
    // many senders there are: the table holds the senders of the last two
    // windows at most.
    if (now - m_lastPrune >= window) {
        for (auto entry = m_windowStarts.begin(); entry != m_windowStarts.end();) {
            // erase() returns the next entry, so the loop moves on either way.
            entry = now - entry->second >= window ? m_windowStarts.erase(entry) : std::next(entry);
        }
        m_lastPrune = now;
    }
    const auto known = m_windowStarts.find(sender);
    // With a 1000 ms window, a search at t=0 records 0 and is answered. One at t=500 finds 500 <
    // 1000 and is refused without moving the start. One at t=1200 is answered and records 1200.
    if (known != m_windowStarts.end() && now - known->second < window) return false;
    m_windowStarts[sender] = now;
    return true;
}

std::vector<std::size_t> DiscoveryResponder::Addressees(const Socket& socket,
                                                        in_addr destination,
                                                        int ifindex) const {
    // A search that came to a device's own socket is meant for that device alone.
    if (socket.device != kSearchSocket) return {socket.device};
    // Read only for a search that is not to a device's own address.
    std::optional<Networks> arrival;
    std::vector<std::size_t> addressees;
    for (std::size_t d = 0; d < m_options.devices.size(); ++d) {
        const in_addr address = m_options.devices[d].address;
        bool meant = address.s_addr == htonl(INADDR_ANY) || address.s_addr == destination.s_addr;
        if (!meant) {
            // The interface's networks are read at most once per search, and only when some device
            // is not addressed directly.
            if (!arrival) arrival.emplace(ifindex);
            meant = arrival->IsBroadcast(destination) && arrival->Holds(address);
        }
        if (meant) addressees.push_back(d);
    }
    return addressees;
}

bool DiscoveryResponder::Answer(int fd, const sockaddr_in& to) const {
    // All zero bytes, and static, so the 2000 bytes are not built again on each answer.
    static const std::uint8_t oversize[kOversizeAnswerBytes] = {};
    // What sendto() returns is not looked at: true from Answer() says only that the fault sends
    // something.
    const auto send = [&](const void* data, std::size_t bytes) {
        ::sendto(fd, data, bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    switch (m_options.udpFault) {
    case UdpFault::None:
        // sizeof counts the terminating NUL, which the answer leaves out.
        send(kAnswer, sizeof kAnswer - 1);
        return true;
    case UdpFault::Silent:
        return false;
    case UdpFault::Empty:
        // A datagram of zero bytes.
        send(kAnswer, 0);
        return true;
    case UdpFault::Oversize:
        send(oversize, sizeof oversize);
        return true;
    case UdpFault::Several:
        for (int i = 0; i < kSeveralAnswers; ++i) send(kAnswer, sizeof kAnswer - 1);
        return true;
    }
    // A value outside the cases above sends nothing.
    return false;
}

}  // namespace korvane::devsim
