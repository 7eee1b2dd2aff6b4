// The host's IPv4 interfaces that a broadcast search can leave by.
#pragma once

#include <netinet/in.h>
#include <string>
#include <vector>

namespace korvane::posix {

struct BroadcastInterface {
    std::string name;
    in_addr address;
    in_addr broadcast;  // the subnet's own broadcast address
};

// NAME: that interface, which must be up, have an IPv4 address and be able
// to broadcast; "all": every such interface but loopback. False with a
// reason naming the interface when there is none to use.
bool SelectBroadcastInterfaces(const std::string& name, std::vector<BroadcastInterface>& chosen,
                               std::string& why);

// Where a search goes on these interfaces: each one's broadcast address.
std::vector<in_addr> BroadcastAddresses(const std::vector<BroadcastInterface>& interfaces);

}  // namespace korvane::posix
