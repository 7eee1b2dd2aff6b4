// An IPv4 address as 32 bits whose bytes are in network order in memory,
// exactly as a socket address holds it.
#pragma once

#include <cstdint>

namespace korvane {

struct DeviceAddress {
    std::uint32_t networkOrder = 0;
};

// Strict dotted-decimal "a.b.c.d", each part 0..255 without sign or spaces.
// Returns false, leaving `out` alone, for anything else.
bool ParseDeviceAddress(const char* text, DeviceAddress& out);

// The four bytes in network order, for reports and tests.
void DeviceAddressBytes(DeviceAddress address, std::uint8_t (&bytes)[4]);

}  // namespace korvane
