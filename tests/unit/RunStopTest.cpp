// A stop must end every wait of every thread together, whichever thread the
// signal landed on: a fleet has one wait per device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/Interruption.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/RunStop.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// A device that accepts connections and never answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 64);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// Each of `waiters` threads connects and waits 5 s for an answer; `stop` is
// called once all are waiting. Returns how long each wait took after it.
std::vector<double> WaitsAfterStop(posix::RunStop& stop, int waiters, const std::function<void()>& request) {
    SilentListener device;
    std::vector<posix::PosixDeviceSocket> sockets(waiters);
    for (auto& socket : sockets) {
        socket.StopWhen(&stop);
        EXPECT_TRUE(socket.Create());
        EXPECT_EQ(socket.Connect(DeviceAddress{htonl(INADDR_LOOPBACK)}, device.Port(), WaitLimit(1000)),
                  ConnectResult::Connected);
    }
    std::vector<Clock::time_point> ended(waiters);
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&, i] {
            std::uint8_t answer[16];
            sockets[i].Receive(answer, sizeof answer, WaitLimit(5000));
            ended[i] = Clock::now();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all in their waits
    const Clock::time_point requested = Clock::now();
    request();
    for (std::thread& thread : threads) thread.join();
    std::vector<double> ms;
    for (const auto& end : ended) ms.push_back(std::chrono::duration<double, std::milli>(end - requested).count());
    return ms;
}

TEST(RunStop, EndsTheWaitsOfEveryThreadAtOnce) {
    const struct {
        const char* how;
        std::function<void(posix::RunStop&)> request;
    } cases[] = {
        {"the time limit, from another thread", [](posix::RunStop& stop) { stop.Request(posix::StopCause::Timeout); }},
        // The fault as seen: SIGTERM lands on a thread that is not waiting.
        {"a signal on the main thread", [](posix::RunStop&) { ::pthread_kill(::pthread_self(), SIGTERM); }},
    };
    for (const auto& c : cases) {
        posix::RunStop stop;
        {
            const cli::CaughtInterruptions caught(stop);
            for (const double ms : WaitsAfterStop(stop, 8, [&] { c.request(stop); })) {
                EXPECT_LT(ms, 100) << c.how;
            }
        }
        EXPECT_TRUE(stop.Requested()) << c.how;
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(RunStop, KeepsTheFirstCause) {
    posix::RunStop stop;
    EXPECT_EQ(stop.Cause(), posix::StopCause::None);
    stop.Request(posix::StopCause::Timeout);
    stop.Request(posix::StopCause::Signal);
    EXPECT_EQ(stop.Cause(), posix::StopCause::Timeout);
}

}  // namespace
}  // namespace korvane
