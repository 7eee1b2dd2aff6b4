/*
 * Turns device names into addresses and addresses back into text. AcceptedName screens a name
 * before any lookup. A dotted IPv4 address passes. A name with a zero byte, or with characters
 * other than letters, digits, '-', '_' and '.', is refused. So is an all-numeric form that
 * ParseDeviceAddress rejects. ResolveDevice asks getaddrinfo for an IPv4 address only for the
 * remaining host names.
 */
#include "cli/DeviceName.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace korvane::cli {
namespace {

// The name as a person can read it in a reason: a control byte as an escape.
std::string Shown(const std::string& name) {
    std::string shown;
    for (const unsigned char c : name) {
        if (c == '\0') {
            // A zero byte gets its own short escape; other control bytes become \x and two hex
            // digits, so a tab shows as \x09.
            shown += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// A part the resolver reads as a number: decimal, octal (a leading zero) or
// hexadecimal (0x, digits or none).
bool NumberPart(const std::string& part) {
    // "0x" alone leaves no digits. An empty string passes find_first_not_of, so it counts as a
    // number, as an empty part does.
    const bool hex = part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
    const std::string digits = hex ? part.substr(2) : part;
    return digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
}

// Every part between the dots a number: an address in one of the resolver's
// other forms (or none at all), never a host name.
bool NumberForm(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        // With no dot left, dot is npos and substr takes the rest. In "10..1" the empty middle
        // part still counts as a number.
        if (!NumberPart(name.substr(start, dot - start))) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::string DottedAddress(DeviceAddress address) {
    std::uint8_t b[4];
    DeviceAddressBytes(address, b);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::string WrittenName(const std::string& written, DeviceAddress address) {
    return written == DottedAddress(address) ? "" : written;
}

std::string ShownDevice(const std::string& written, DeviceAddress address) {
    const std::string name = WrittenName(written, address);
    return name.empty() ? DottedAddress(address) : name + " (" + DottedAddress(address) + ")";
}

bool AcceptedName(const std::string& name, std::string& why) {
    DeviceAddress address;
    if (name.find('\0') != std::string::npos) {
        why = "the device name '" + Shown(name) + "' holds a zero byte";
    } else if (ParseDeviceAddress(name.c_str(), address)) {
        return true;
    } else if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") !=
               std::string::npos) {
        why = "'" + Shown(name) + "' is neither an IPv4 address nor a host name (letters, digits, '-', '_' "
              "and '.')";
    } else if (NumberForm(name)) {
        why = "'" + name + "' is not an IPv4 address as this program reads one: four numbers from 0 to 255 "
              "without leading zeros, as in 192.168.0.200";
    } else {
        return true;
    }
    return false;
}

bool ResolveDevice(const std::string& name, DeviceAddress& address, std::string& why) {
    if (!AcceptedName(name, why)) return false;
    if (ParseDeviceAddress(name.c_str(), address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Asking for one socket type keeps getaddrinfo from listing each address once per type; the
    // first entry's address is taken.
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        why = "cannot find device '" + name + "': its name does not resolve to an IPv4 address: " +
              (error != 0 ? ::gai_strerror(error) : "no address");
        return false;
    }
    // The AF_INET hint makes the entry a sockaddr_in, and its s_addr is already in network order.
    address.networkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace korvane::cli
