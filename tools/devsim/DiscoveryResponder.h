// The devices' side of discovery: checks every search datagram, and answers
// it from each device it is meant for, to the address and port it came from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <string>
#include <utility>
#include <vector>

#include "tools/devsim/Options.h"
#include "tools/devsim/OwnedFd.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {

class DiscoveryResponder {
public:
    // `log` may be null.
    DiscoveryResponder(const Options& options, std::FILE* log, ViolationLog& violations);

    // Binds the search socket and, when that one takes the broadcast on every
    // address, a socket on each device's own address: the unicast searches
    // meant for a device come to its socket, and its answers leave from its
    // address. False, with errno set, when one cannot be bound; `where` names
    // its address.
    bool Open(std::string& where);
    // The sockets to wait on, in the order OnReadable() takes them.
    std::vector<int> Fds() const;
    void OnReadable(std::size_t socket);

private:
    using Sender = std::pair<std::uint32_t, std::uint16_t>;  // address and port, network order
    using Clock = std::chrono::steady_clock;

    struct Socket {
        OwnedFd fd;
        std::size_t device;  // kSearchSocket for the one that takes the broadcast
    };
    static constexpr std::size_t kSearchSocket = static_cast<std::size_t>(-1);

    // False for a search that comes while an earlier one from the same
    // sender holds its window open: the one search not answered.
    bool OpensWindow(Sender sender, Clock::time_point now);
    // The devices a search that came to `socket` is meant for.
    std::vector<std::size_t> Addressees(const Socket& socket, in_addr destination,
                                        int ifindex) const;
    // False when the fault sends nothing.
    bool Answer(int fd, const sockaddr_in& to) const;

    const Options& m_options;
    std::FILE* m_log;
    ViolationLog& m_violations;
    std::vector<Socket> m_sockets;  // the search socket first
    std::vector<int> m_answerFds;   // each device's socket, or the search socket
    // Only senders whose search window may still be open: the older ones are
    // pruned, so that a long run with many senders keeps it small.
    std::map<Sender, Clock::time_point> m_windowStarts;
    Clock::time_point m_lastPrune{};
};

}  // namespace korvane::devsim
