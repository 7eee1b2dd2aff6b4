// The least a process can take for an update's exchanges: the same 4096
// stop-and-wait exchanges as korvane-direct (208 bytes out, an 84-byte
// answer back, TCP_NODELAY, blocking calls), with no protocol work, no file
// and no output. Whatever korvane-direct takes beyond this is its own.
//
//   korvane_frontend_raw_client ADDRESS PORT COUNT
// Exit status 0 when every exchange completed.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/BlockFrame.h"

namespace {

// The sizes alone come from the protocol, so that this client always makes
// the same exchange; the protocol's work it leaves out.
constexpr long kMessageBytes = korvane::kBlockMessageBytes;
constexpr long kAnswerBytes = korvane::kBlockReplyBytes;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT COUNT\n", argv[0]);
        return 64;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return 3;
    }
    static unsigned char message[kMessageBytes];
    // As large as korvane-direct's receive, so that the kernel's copy is alike.
    unsigned char answer[korvane::kReplyReceiveBytes];
    const long count = std::atol(argv[3]);
    for (long i = 0; i < count; ++i) {
        if (::send(fd, message, kMessageBytes, MSG_NOSIGNAL) != kMessageBytes) return 1;
        long got = 0;
        while (got < kAnswerBytes) {
            const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
            if (n <= 0) return 1;
            got += n;
        }
    }
    ::close(fd);
    return 0;
}
