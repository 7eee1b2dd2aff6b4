// The IPv4 networks an interface is on, to tell which devices a broadcast
// that came in on it reaches: those whose address lies in one of them.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <vector>

namespace korvane::devsim {

class Networks {
public:
    // The networks of the interface with index `ifindex`, as they are now;
    // none when they cannot be read.
    explicit Networks(int ifindex);

    bool Holds(in_addr address) const;
    // The limited broadcast, or the broadcast address of one of the networks.
    bool IsBroadcast(in_addr address) const;

private:
    struct Network {
        std::uint32_t address;  // host order, as the masks are
        std::uint32_t mask;
    };
    std::vector<Network> m_networks;
};

}  // namespace korvane::devsim
