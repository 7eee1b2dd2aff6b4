// The link-layer address of a device on one of the host's own segments, as
// the kernel learnt it while talking to the device.
#pragma once

#include <optional>
#include <string>

#include "protocol/DeviceAddress.h"

namespace korvane::posix {

// The MAC address ("aa:bb:cc:dd:ee:ff") of IPv4 neighbour `address` in the
// kernel's neighbour table of the caller's network namespace. None without
// one complete entry: loopback, a device behind a router (the table holds
// the router), one not contacted yet, or two interfaces that disagree.
std::optional<std::string> NeighbourMac(DeviceAddress address);

// The same lookup in `table`, text in the format of /proc/net/arp.
std::optional<std::string> FindNeighbourMac(const std::string& table, DeviceAddress address);

}  // namespace korvane::posix
