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

// Whether `name` may name a device: a dotted IPv4 address (four numbers 0 to
// 255 without leading zeros) or a host name. The system's resolver reads
// more than that: `127.0.0.0010` as 127.0.0.8, `2130706433` as 127.0.0.1,
// and a name only up to a zero byte; each is an address the person did not
// write, so such a name is refused with the reason instead.
bool AcceptedName(const std::string& name, std::string& why);

// A dotted IPv4 address, or a host name resolved to its first IPv4 address.
// False with a reason for a person when neither works, or when the name is
// not one AcceptedName takes.
bool ResolveDevice(const std::string& name, DeviceAddress& address, std::string& why);

}  // namespace korvane::cli
