// "a.b.c.d" and "a.b.c.d:port" for the emulator's reports and file names.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace korvane::devsim {

inline std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

inline std::string AddressText(in_addr address, std::uint16_t portNetworkOrder) {
    return AddressText(address) + ":" + std::to_string(ntohs(portNetworkOrder));
}

}  // namespace korvane::devsim
