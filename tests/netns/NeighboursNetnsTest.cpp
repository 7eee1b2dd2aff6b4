// The neighbour table as the kernel fills it: two network namespaces of the
// test's own, joined by a veth pair. Needs root and `ip`; skips without.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/cpplib/ChildProcess.h"
#include "platform/posix/Neighbours.h"

namespace korvane::posix {
namespace {

using testing::RunInChild;

bool Succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// Named as the Python suites name theirs (korvane-PID-N-ROLE), so that
// their clean-up removes these too if this process dies before its own.
class TwoNamespaces {
public:
    TwoNamespaces()
        : m_host("korvane-" + std::to_string(::getpid()) + "-1-host"),
          m_device("korvane-" + std::to_string(::getpid()) + "-1-device") {
        m_ready = Succeeds("ip netns add " + m_host) && Succeeds("ip netns add " + m_device) &&
                  Succeeds("ip link add kv-host netns " + m_host +
                           " type veth peer name kv-device netns " + m_device) &&
                  Succeeds("ip -n " + m_host + " addr add " + kHostAddress + "/24 dev kv-host") &&
                  Succeeds("ip -n " + m_device + " addr add " + kDeviceAddress + "/24 dev kv-device") &&
                  Succeeds("ip -n " + m_host + " link set kv-host up") &&
                  Succeeds("ip -n " + m_device + " link set kv-device up") &&
                  Succeeds("ip -n " + m_host + " link set lo up");
    }
    ~TwoNamespaces() {
        Succeeds("ip netns del " + m_host);
        Succeeds("ip netns del " + m_device);
    }

    bool Ready() const { return m_ready; }
    const std::string& Host() const { return m_host; }

    // The device end's link address, as `ip -j link` gives it.
    std::string DeviceMac() const {
        const std::string json = Output("ip -n " + m_device + " -j link show kv-device");
        const std::string key = "\"address\":\"";
        const auto at = json.find(key);
        return at == std::string::npos ? "" : json.substr(at + key.size(), 17);
    }

    static constexpr const char* kHostAddress = "10.231.0.1";
    static constexpr const char* kDeviceAddress = "10.231.0.2";

private:
    std::string m_host;
    std::string m_device;
    bool m_ready = false;
};

std::string Shown(const std::optional<std::string>& mac) { return mac.value_or("none"); }

TEST(NeighboursInNamespaces, GivesTheMacOfAPeerContactedOnTheSegment) {
    if (::geteuid() != 0 || !Succeeds("ip -V")) GTEST_SKIP() << "needs root and ip";
    const TwoNamespaces net;
    ASSERT_TRUE(net.Ready()) << "cannot make the namespaces";
    const std::string deviceMac = net.DeviceMac();
    ASSERT_EQ(deviceMac.size(), 17u);

    // The lookups from inside the host namespace, which only a child enters.
    const auto seen = RunInChild([&](std::string& said) {
        const int ns = ::open(("/run/netns/" + net.Host()).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return 100;
        const auto lookUp = [](const char* text) {
            DeviceAddress address;
            ParseDeviceAddress(text, address);
            return Shown(NeighbourMac(address));
        };
        said = lookUp(TwoNamespaces::kDeviceAddress);
        // Refused, as nothing listens there, but only after the kernel
        // learnt where the peer is.
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(9);
        ::inet_pton(AF_INET, TwoNamespaces::kDeviceAddress, &peer.sin_addr);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(tcp, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        ::close(tcp);
        said += " " + lookUp(TwoNamespaces::kDeviceAddress);
        said += " " + lookUp("127.0.0.1");
        said += " " + lookUp("10.231.0.3");
        return 0;
    });
    ASSERT_EQ(seen.exitStatus, 0) << "cannot enter the host namespace";
    // Before contact, after it, loopback, a neighbour never contacted.
    EXPECT_EQ(seen.said, "none " + deviceMac + " none none");
}

}  // namespace
}  // namespace korvane::posix
