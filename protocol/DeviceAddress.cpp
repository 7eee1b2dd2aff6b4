/*
 * Parses strict dotted-decimal text into four local bytes and copies them out only when all of it
 * matched, so a failure leaves out unchanged.
 */
#include "protocol/DeviceAddress.h"

#include <cstring>

namespace korvane {

bool ParseDeviceAddress(const char* text, DeviceAddress& out) {
    std::uint8_t bytes[4];
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        int value = 0;
        int digits = 0;
        while (*text >= '0' && *text <= '9') {
            value = value * 10 + (*text++ - '0');
            // Stops at once on a fourth digit or a value past 255, e.g. 256 or 1000.
            if (++digits > 3 || value > 255) return false;
        }
        // Elsewhere a leading zero means octal: 010 is 8 to the system's resolver.
        if (digits == 0 || (digits > 1 && text[-digits] == '0')) return false;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    // Trailing text, a space included, is refused.
    if (*text != '\0') return false;
    std::memcpy(&out.networkOrder, bytes, sizeof bytes);
    return true;
}

void DeviceAddressBytes(DeviceAddress address, std::uint8_t (&bytes)[4]) {
    std::memcpy(bytes, &address.networkOrder, sizeof bytes);
}

}  // namespace korvane
