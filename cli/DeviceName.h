#pragma once

#include <string>

#include "protocol/DeviceAddress.h"

namespace korvane::cli {

// The dotted form of an address, as every report shows it.
std::string DottedAddress(DeviceAddress address);

// A device as a person named it, and the address it stands for: the host
// name beside the address, "press-right (127.0.0.31)"; the address alone
// when it was named by its address (or not named at all: `written` empty).
std::string ShownDevice(const std::string& written, DeviceAddress address);

// The host name the person wrote for the device; empty when they wrote its
// address, or nothing.
std::string WrittenName(const std::string& written, DeviceAddress address);

// A dotted IPv4 address, or a host name resolved to its first IPv4 address.
// False with a reason for a person when neither works.
bool ResolveDevice(const char* name, DeviceAddress& address, std::string& why);

}  // namespace korvane::cli
