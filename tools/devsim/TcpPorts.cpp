#include "tools/devsim/TcpPorts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "tools/devsim/AddressText.h"
#include "tools/devsim/Bind.h"

namespace korvane::devsim {
namespace {

// The unresponsive device: a listening socket whose accept queue is full
// and never emptied, so that the kernel drops every further SYN without an
// answer, as it does for a device that is switched off. The emulator's own
// connections fill it, until one more no longer gets through.
bool FillAcceptQueue(in_addr address, std::uint16_t port, std::deque<OwnedFd>& fillers) {
    constexpr int kMaxFillers = 16;
    constexpr int kHandshakeLimitMs = 200;  // loopback answers in microseconds
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr =
        address.s_addr == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : address.s_addr;
    to.sin_port = htons(port);
    for (int i = 0; i < kMaxFillers; ++i) {
        OwnedFd& filler = fillers.emplace_back(
            ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        const int fd = filler.Get();
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS) {
            return false;
        }
        pollfd wait{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, kHandshakeLimitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            fillers.pop_back();
            return i > 0;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error != 0) errno = error;
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}

bool Fail(const std::string& what) {
    std::fprintf(stderr, "korvane-devsim: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

bool OpenTcpPorts(const Options& options, TcpPorts& ports) {
    for (const Device& device : options.devices) {
        const std::string where = AddressText(device.address, htons(options.port));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return Fail("cannot create the TCP socket for " + where);
        ports.sockets.emplace_back(fd);
        // A restart right after a run must not wait for the old connection's TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (!Bind(fd, device.address, options.port)) return Fail("cannot bind TCP " + where);
        const TcpFault fault = device.fault.kind;
        if (fault == TcpFault::Refuse) continue;
        if (::listen(fd, fault == TcpFault::Unresponsive ? 1 : 16) != 0) {
            return Fail("cannot listen on TCP " + where);
        }
        if (fault == TcpFault::Unresponsive &&
            !FillAcceptQueue(device.address, options.port, ports.fillers)) {
            return Fail("cannot fill the accept queue of TCP " + where);
        }
    }
    return true;
}

}  // namespace korvane::devsim
