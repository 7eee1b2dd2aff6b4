#include "platform/posix/Interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace korvane::posix {
namespace {

bool CanBroadcast(const ifaddrs& entry) {
    return (entry.ifa_flags & IFF_UP) && (entry.ifa_flags & IFF_BROADCAST) &&
           !(entry.ifa_flags & IFF_LOOPBACK);
}

// The subnet's broadcast address: as recorded, or, where an address was
// added without one, the address with all host bits set, as the kernel
// routes it anyway. glibc reports such an address as its own broadcast
// address, which would send the search to this host alone.
in_addr BroadcastAddress(const ifaddrs& entry) {
    const auto address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr;
    const auto* recorded = reinterpret_cast<const sockaddr_in*>(entry.ifa_broadaddr);
    if (recorded != nullptr && recorded->sin_addr.s_addr != 0 && recorded->sin_addr.s_addr != address) {
        return recorded->sin_addr;
    }
    const auto mask = entry.ifa_netmask != nullptr
                          ? reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr.s_addr
                          : 0xFFFFFFFFu;
    return in_addr{address | ~mask};
}

}  // namespace

bool SelectBroadcastAddresses(const std::string& name, std::vector<in_addr>& chosen,
                              std::string& why) {
    chosen.clear();
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        why = "cannot list the network interfaces";
        return false;
    }
    const bool every = name == "all";
    bool exists = false;
    bool hasIpv4 = false;
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        if (!every && name != entry->ifa_name) continue;
        exists = true;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        hasIpv4 = true;
        if (!CanBroadcast(*entry)) continue;
        chosen.push_back(BroadcastAddress(*entry));
    }
    ::freeifaddrs(all);
    if (!chosen.empty()) return true;
    if (every) {
        why = "no interface is up with an IPv4 address that can broadcast";
    } else if (!exists) {
        why = "no interface named '" + name + "'";
    } else if (!hasIpv4) {
        why = "interface '" + name + "' has no IPv4 address";
    } else {
        why = "interface '" + name + "' is down, loopback or cannot broadcast";
    }
    return false;
}

}  // namespace korvane::posix
