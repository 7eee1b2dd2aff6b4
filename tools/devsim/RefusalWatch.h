// Sees connection attempts that the kernel refuses. A refusal is the kernel's
// reset to a port nobody listens on, so the emulator keeps the port bound
// without listening and watches the incoming SYNs on a raw socket.
#pragma once

#include <cstdint>
#include <netinet/in.h>

namespace korvane::devsim {

class RefusalWatch {
public:
    RefusalWatch() = default;
    ~RefusalWatch();
    RefusalWatch(const RefusalWatch&) = delete;
    RefusalWatch& operator=(const RefusalWatch&) = delete;

    // False with errno set; a raw socket needs CAP_NET_RAW.
    bool Open();
    int Fd() const { return m_fd; }
    // Reads one TCP packet: true when it opens a connection to `port`, with
    // its sender in `from` and the address it is for in `to`.
    bool ReadAttempt(std::uint16_t port, sockaddr_in& from, in_addr& to);

private:
    int m_fd = -1;
};

}  // namespace korvane::devsim
