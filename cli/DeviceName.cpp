#include "cli/DeviceName.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace korvane::cli {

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

bool ResolveDevice(const char* name, DeviceAddress& address, std::string& why) {
    if (ParseDeviceAddress(name, address)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name, nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        why = std::string("cannot find device '") + name + "': its name does not resolve to an IPv4 address: " +
              (error != 0 ? ::gai_strerror(error) : "no address");
        return false;
    }
    address.networkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace korvane::cli
