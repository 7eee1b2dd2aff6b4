#pragma once

#include <string>

#include "protocol/DeviceAddress.h"

namespace korvane::cli {

// The dotted form of an address, as every report shows it.
std::string DottedAddress(DeviceAddress address);

// A dotted IPv4 address, or a host name resolved to its first IPv4 address.
// False with a reason for a person when neither works.
bool ResolveDevice(const char* name, DeviceAddress& address, std::string& why);

}  // namespace korvane::cli
