/*
 * Tests FindNeighbourMac on neighbour tables given as text, with the header and rows built by hand
 * in the same column layout; for one parsed address it must return a MAC only when a row's address
 * matches it whole and every complete row for it agrees.
 */
#include <gtest/gtest.h>

#include "platform/posix/Neighbours.h"

namespace korvane::posix {
namespace {

// An incomplete row is ignored rather than counted as a disagreement, while two complete rows with
// different MACs give no answer.
TEST(Neighbours, FindsOnlyOneCompleteEntryForTheAddress) {
    const std::string header =
        "IP address       HW type     Flags       HW address            Mask     Device\n";
    // Builds one table row; in the cases below flags 0x2 and 0x6 count as complete, and 0x0 as
    // incomplete with an all-zero MAC.
    const auto row = [](const char* ip, const char* flags, const char* mac, const char* device) {
        return std::string(ip) + "         0x1         " + flags + "         " + mac +
               "     *        " + device + "\n";
    };
    const struct {
        const char* name;
        std::string table;
        std::optional<std::string> mac;
    } cases[] = {
        {"complete", header + row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth0"), "02:aa:bb:cc:dd:01"},
        {"permanent", header + row("10.0.0.2", "0x6", "02:aa:bb:cc:dd:01", "veth0"), "02:aa:bb:cc:dd:01"},
        {"incomplete", header + row("10.0.0.2", "0x0", "00:00:00:00:00:00", "veth0"), std::nullopt},
        {"another address only",
         header + row("10.0.0.20", "0x2", "02:aa:bb:cc:dd:20", "veth0") +
             row("10.0.0.1", "0x2", "02:aa:bb:cc:dd:21", "veth0"),
         std::nullopt},
        {"among others",
         header + row("10.0.0.20", "0x2", "02:aa:bb:cc:dd:20", "veth0") +
             row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth0"),
         "02:aa:bb:cc:dd:01"},
        {"two interfaces that agree",
         header + row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth0") +
             row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth1"),
         "02:aa:bb:cc:dd:01"},
        {"two interfaces that disagree",
         header + row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth0") +
             row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:02", "veth1"),
         std::nullopt},
        {"one complete, one incomplete",
         header + row("10.0.0.2", "0x0", "00:00:00:00:00:00", "veth0") +
             row("10.0.0.2", "0x2", "02:aa:bb:cc:dd:01", "veth1"),
         "02:aa:bb:cc:dd:01"},
        {"empty table", header, std::nullopt},
        {"nothing at all", "", std::nullopt},
    };
    DeviceAddress address;
    ASSERT_TRUE(ParseDeviceAddress("10.0.0.2", address));
    for (const auto& c : cases) {
        EXPECT_EQ(FindNeighbourMac(c.table, address), c.mac) << c.name;
    }
}

}  // namespace
}  // namespace korvane::posix
