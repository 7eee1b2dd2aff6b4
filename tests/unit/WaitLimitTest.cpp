#include <gtest/gtest.h>

#include "platform/WaitLimit.h"

namespace korvane {
namespace {

// Zero means "wait forever" to the kernel's and Winsock's time-outs, and a
// negative count wraps to a huge one: neither may reach a platform.
TEST(WaitLimit, IsNeverZeroNegativeOrBeyondADay) {
    const struct {
        long asked;
        int held;
    } cases[] = {{0, 1}, {-1, 1}, {-2147483647L - 1, 1}, {1, 1}, {5000, 5000},
                 {86400000, 86400000}, {86400001, 86400000}, {2147483647L, 86400000}};
    for (const auto& c : cases) EXPECT_EQ(WaitLimit(c.asked).Milliseconds(), c.held) << c.asked;
    static_assert(WaitLimit(0).Milliseconds() == 1, "usable in constant expressions");
}

}  // namespace
}  // namespace korvane
