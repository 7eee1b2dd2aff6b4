// An IPv4 address as 32 bits whose bytes are in network order in memory,
// exactly as a socket address holds it.
#pragma once

#include <cstdint>

namespace korvane {

struct DeviceAddress {
    std::uint32_t networkOrder = 0;
};

// a.b.c.d, for addresses known when the program is built.
constexpr DeviceAddress DeviceAddressOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return DeviceAddress{std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d};
#else
    return DeviceAddress{std::uint32_t{d} << 24 | std::uint32_t{c} << 16 | std::uint32_t{b} << 8 | a};
#endif
}

// Strict dotted-decimal "a.b.c.d", each part 0..255 without sign, spaces or
// leading zeros.
// Returns false, leaving `out` alone, for anything else.
bool ParseDeviceAddress(const char* text, DeviceAddress& out);

// The four bytes in network order, for reports and tests.
void DeviceAddressBytes(DeviceAddress address, std::uint8_t (&bytes)[4]);

}  // namespace korvane
