// The search's address for one interface, as the kernel reports the
// interface: in a network namespace of the test's own. Needs root and `ip`.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

#include "tests/cpplib/ChildProcess.h"
#include "platform/posix/Interfaces.h"

namespace korvane::posix {
namespace {

using testing::RunInChild;

bool Succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `ip addr add` without `brd` gives the interface no broadcast address, and
// glibc then reports the interface's own address in its place: a search sent
// there would go to the host itself.
TEST(InterfacesInNamespace, SearchesTheSubnetWhateverBroadcastAddressWasSet) {
    if (::geteuid() != 0 || !Succeeds("ip -V")) GTEST_SKIP() << "needs root and ip";
    const struct {
        const char* added;
        const char* searched;
    } cases[] = {
        {"10.77.0.1/24", "10.77.0.255"},
        {"10.77.0.1/24 brd +", "10.77.0.255"},
        {"10.77.0.1/24 brd 10.77.0.254", "10.77.0.254"},
        {"10.77.0.130/25", "10.77.0.255"},
        {"10.77.0.1/16", "10.77.255.255"},
    };
    for (const auto& c : cases) {
        const auto seen = RunInChild([&](std::string& said) {
            if (::unshare(CLONE_NEWNET) != 0) return 100;
            // A veth pair, as the kernel may lack the dummy type; the peer
            // must be up for the interface to be.
            if (!Succeeds("ip link add kv-near type veth peer name kv-far") ||
                !Succeeds(std::string("ip addr add ") + c.added + " dev kv-near") ||
                !Succeeds("ip link set kv-far up") || !Succeeds("ip link set kv-near up")) {
                return 101;
            }
            std::vector<in_addr> chosen;
            std::string why;
            if (!SelectBroadcastAddresses("kv-near", chosen, why)) {
                said = why;
                return 0;
            }
            for (const in_addr& address : chosen) {
                char text[INET_ADDRSTRLEN];
                said += std::string(said.empty() ? "" : " ") + ::inet_ntop(AF_INET, &address, text, sizeof text);
            }
            return 0;
        });
        ASSERT_EQ(seen.exitStatus, 0) << "cannot make the interface for " << c.added;
        EXPECT_EQ(seen.said, c.searched) << c.added;
    }
}

}  // namespace
}  // namespace korvane::posix
