// The far end of the front-end benchmark: answers every 208 bytes received
// with 84 bytes ending in the build's token, at once, and checks nothing, so
// that a run against it costs the client's side and the kernel's, and no
// device work. One connection at a time, until it is killed.
//
//   korvane_frontend_quick_device ADDRESS PORT READY-FILE
// READY-FILE is created once the port listens.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BuildSettings.h"
#include "protocol/BlockFrame.h"

namespace {

using namespace korvane;

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void Serve(int fd, const std::uint8_t (&answer)[kBlockReplyBytes]) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint8_t incoming[4096];
    std::size_t pending = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, incoming, sizeof incoming, 0);
        if (got <= 0) return;
        pending += std::size_t(got);
        for (; pending >= kBlockMessageBytes; pending -= kBlockMessageBytes) {
            // One write per answer: the client takes an answer in one receive.
            if (::send(fd, answer, sizeof answer, MSG_NOSIGNAL) != long(sizeof answer)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT READY-FILE\n", argv[0]);
        return 64;
    }
    std::uint8_t answer[kBlockReplyBytes] = {};
    std::memcpy(answer + kBlockReplyBytes - kAckTokenBytes, kBuildDeviceSettings.ackToken, kAckTokenBytes);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) Fail("socket");
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &at.sin_addr) != 1) Fail("ADDRESS");
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) Fail("bind");
    if (::listen(listener, 8) != 0) Fail("listen");
    FILE* ready = std::fopen(argv[3], "w");
    if (ready == nullptr) Fail(argv[3]);
    std::fclose(ready);

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd, answer);
        ::close(fd);
    }
}
