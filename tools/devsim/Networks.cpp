/*
 * Reads, with getifaddrs(), the IPv4 address and mask of each entry that belongs to one interface,
 * and keeps them in host order. Holds() and IsBroadcast() then compare against those networks with
 * plain bit masks.
 */
#include "tools/devsim/Networks.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>

namespace korvane::devsim {

Networks::Networks(int ifindex) {
    char name[IF_NAMESIZE] = {};
    ifaddrs* list = nullptr;
    // When either lookup fails the list stays empty: Holds() then says false for everything, and
    // IsBroadcast() knows only 255.255.255.255. getifaddrs() is not reached when the name lookup
    // fails, so nothing is left to free.
    if (::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr ||
        ::getifaddrs(&list) != 0) {
        return;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        const std::string label = entry->ifa_name;
        if (label.substr(0, label.find(':')) != name) continue;
        sockaddr_in address;
        sockaddr_in mask;
        // Copied out, since the entry is known to be AF_INET but its pointers are to a generic
        // sockaddr.
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
        m_networks.push_back({ntohl(address.sin_addr.s_addr), ntohl(mask.sin_addr.s_addr)});
    }
    ::freeifaddrs(list);
}

bool Networks::Holds(in_addr address) const {
    const std::uint32_t host = ntohl(address.s_addr);
    for (const Network& network : m_networks) {
        if ((host & network.mask) == (network.address & network.mask)) return true;
    }
    return false;
}

bool Networks::IsBroadcast(in_addr address) const {
    const std::uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_BROADCAST) return true;
    for (const Network& network : m_networks) {
        // A /32 or /31 has no broadcast address of its own.
        if (network.mask >= 0xFFFFFFFEu) continue;
        if (host == ((network.address & network.mask) | ~network.mask)) return true;
    }
    return false;
}

}  // namespace korvane::devsim
