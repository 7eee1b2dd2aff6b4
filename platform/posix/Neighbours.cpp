#include "platform/posix/Neighbours.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <net/if_arp.h>
#include <sstream>

namespace korvane::posix {

// /proc/net/arp rather than rtnetlink: a few lines of text that need no
// socket and no privilege, in the reader's own namespace. It marks complete
// entries, which is all that is asked here; the finer states rtnetlink gives
// (reachable, stale, probing) all mean the MAC was seen.
std::optional<std::string> NeighbourMac(DeviceAddress address) {
    std::ifstream file("/proc/net/arp");
    if (!file) return std::nullopt;
    std::ostringstream table;
    table << file.rdbuf();
    return FindNeighbourMac(table.str(), address);
}

std::optional<std::string> FindNeighbourMac(const std::string& table, DeviceAddress address) {
    char wanted[INET_ADDRSTRLEN];
    const in_addr raw{address.networkOrder};
    ::inet_ntop(AF_INET, &raw, wanted, sizeof wanted);

    std::optional<std::string> found;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        char ip[64], mac[64];
        unsigned type = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%63s 0x%x 0x%x %63s", ip, &type, &flags, mac) != 4) continue;
        if (std::string(ip) != wanted || !(flags & ATF_COM)) continue;
        if (found && *found != mac) return std::nullopt;
        found = mac;
    }
    return found;
}

}  // namespace korvane::posix
