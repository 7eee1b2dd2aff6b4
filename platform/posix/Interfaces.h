// The host's IPv4 interfaces that a broadcast search can leave by.
#pragma once

#include <netinet/in.h>
#include <string>
#include <vector>

namespace korvane::posix {

// Where a search goes to leave by NAME: that interface, which must be up,
// have an IPv4 address and be able to broadcast; "all": every such interface
// but loopback. Each one's subnet broadcast address. False with a reason
// naming the interface when there is none to use.
bool SelectBroadcastAddresses(const std::string& name, std::vector<in_addr>& chosen,
                              std::string& why);

}  // namespace korvane::posix
