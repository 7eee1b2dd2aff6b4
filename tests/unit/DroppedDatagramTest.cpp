// The kernel may report a UDP socket readable and then drop the datagram
// when it is read (a bad checksum is found only then). This program stands
// in for that kernel: its own poll() takes the datagram away after reporting
// it, and the discovery socket's wait must still end at its limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/PosixDiscoverySocket.h"

namespace {

std::atomic<bool> g_dropAfterReporting{false};

}  // namespace

// Every poll() of this program, the discovery socket's among them.
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto realPoll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    const int ready = realPoll(fds, count, timeoutMs);
    if (ready > 0 && g_dropAfterReporting.exchange(false)) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & POLLIN) {
                char discarded[2048];
                ::recv(fds[i].fd, discarded, sizeof discarded, MSG_DONTWAIT);
            }
        }
    }
    return ready;
}

namespace korvane {
namespace {

constexpr std::uint16_t kPort = 47123;

void SendDatagramToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, "answer", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

TEST(DiscoveryWait, EndsAtItsLimitWhenAReportedDatagramIsDropped) {
    posix::PosixDiscoverySocket socket;
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.Bind(kPort));
    SendDatagramToLoopback(kPort);
    g_dropAfterReporting = true;

    constexpr int kLimitMs = 300;
    const auto start = std::chrono::steady_clock::now();
    auto wait = std::async(std::launch::async, [&socket] {
        std::uint8_t answer[1024];
        DeviceAddress sender;
        return socket.ReceiveFrom(answer, sizeof answer, WaitLimit(kLimitMs), sender);
    });
    if (wait.wait_for(std::chrono::milliseconds(kLimitMs + 1000)) != std::future_status::ready) {
        SendDatagramToLoopback(kPort);  // frees the stuck receive, so the test can end
        wait.wait();
        FAIL() << "the wait outlived its limit by more than a second";
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(wait.get());
    EXPECT_EQ(socket.LastError(), ETIMEDOUT);
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs));
}

}  // namespace
}  // namespace korvane
