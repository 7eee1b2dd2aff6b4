/*
 * Checks ParseDeviceAddress. It accepts only four dot-separated decimal fields from 0 to 255, with
 * no sign, no spaces and no leading zeros, and gives the bytes in written order. A refused text
 * leaves the address exactly as it was.
 */
#include <gtest/gtest.h>

#include "protocol/DeviceAddress.h"

namespace korvane {
namespace {

TEST(DeviceAddress, ParsesStrictDottedDecimalIntoNetworkOrder) {
    const struct {
        const char* text;
        bool valid;
        std::uint8_t bytes[4];
    } cases[] = {
        {"192.168.0.200", true, {192, 168, 0, 200}},
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.", false, {}},
        {"1..3.4", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"-1.2.3.4", false, {}},
        {"0001.2.3.4", false, {}},
        // Read as octal elsewhere: 127.0.0.010 is 127.0.0.8 to the system's resolver.
        {"127.0.0.010", false, {}},
        {"00.0.0.0", false, {}},
        {"10.0.0.0", true, {10, 0, 0, 0}},
        {"localhost", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // Setting a nonzero value before parsing shows whether a failed parse touched the address.
        DeviceAddress address{0x12345678};
        EXPECT_EQ(ParseDeviceAddress(c.text, address), c.valid) << c.text;
        std::uint8_t bytes[4];
        // Read back as bytes, the address must keep the order the text gave, first field first.
        DeviceAddressBytes(address, bytes);
        if (c.valid) {
            EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
                      std::vector<std::uint8_t>(c.bytes, c.bytes + 4)) << c.text;
            // An address known when the program is built means the same bytes.
            EXPECT_EQ(DeviceAddressOf(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]).networkOrder,
                      address.networkOrder) << c.text;
        } else {
            // A refusal must not write even part of an address, such as the fields read before the
            // error.
            EXPECT_EQ(address.networkOrder, 0x12345678u) << "untouched on failure: " << c.text;
        }
    }
}

}  // namespace
}  // namespace korvane
