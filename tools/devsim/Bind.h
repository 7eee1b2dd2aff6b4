// Binds a socket to one of the emulator's addresses and ports.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace korvane::devsim {

inline bool Bind(int fd, in_addr address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

}  // namespace korvane::devsim
