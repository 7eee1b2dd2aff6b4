/*
 * Checks command messages. Each has a 20-byte header carrying the mask and two big-endian lengths,
 * then text with no terminator, then the payload. Every byte from 8 on is scrambled by XOR with
 * the mask. The search message is one such message padded with zeros to its fixed size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/CommandMessage.h"

namespace korvane {
namespace {

constexpr ScrambleMask kMask = 0x5A;

std::vector<std::uint8_t> Ascii(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

// The plain search message, written out by hand.
std::vector<std::uint8_t> PlainSearchMessage() {
    // The total is 46 = 20 header + 26 text, so byte 3 is 0x2E and byte 11, the length after the
    // first eight bytes, is 0x26 = 38. Bytes 46 to 254 stay zero.
    std::vector<std::uint8_t> m = {kMask, 0x68, 0x00, 0x2E, 0, 0, 0, 0,
                                   0x65, 0x00, 0x00, 0x26, 0, 0, 0, 1, 0, 0, 0, 0};
    const auto text = Ascii("CodeName=Search&port=64535");
    m.insert(m.end(), text.begin(), text.end());
    m.resize(255, 0);
    return m;
}

TEST(CommandMessage, HeaderLengthsAreBigEndianAndTextHasNoTerminator) {
    const std::uint8_t payload[3] = {0xAA, 0x00, 0x01};
    std::uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    const std::size_t total = BuildCommandMessage("A=1", 3, payload, 3, 0x11, out, sizeof out);

    // 20 + 3 + 3 = 26 bytes, so byte 3 is 0x1A and byte 11 is 26 − 8 = 0x12.
    const std::vector<std::uint8_t> expected = {0x11, 0x68, 0x00, 0x1A, 0, 0, 0, 0,
                                                0x65, 0x00, 0x00, 0x12, 0, 0, 0, 1, 0, 0, 0, 0,
                                                'A', '=', '1', 0xAA, 0x00, 0x01};
    ASSERT_EQ(total, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + total), expected);
    EXPECT_EQ(out[total], 0xEE) << "nothing may be written past the message";
}

TEST(CommandMessage, RefusesWhatDoesNotFit) {
    // 20 header bytes plus 2 text bytes need 22, one more than this buffer holds.
    std::uint8_t small[21];
    EXPECT_EQ(BuildCommandMessage("AB", 2, nullptr, 0, kMask, small, sizeof small), 0u);
    static std::uint8_t big[70000];
    static std::uint8_t payload[70000];
    // 20 + (0xFFFF − 19) is 0x10000, one past what 16 bits hold, so the build is refused. One
    // payload byte fewer makes exactly 0xFFFF, which is accepted.
    EXPECT_EQ(BuildCommandMessage("", 0, payload, 0xFFFF - 20 + 1, kMask, big, sizeof big), 0u)
        << "the 16-bit length field cannot hold the total";
    EXPECT_EQ(BuildCommandMessage("", 0, payload, 0xFFFF - 20, kMask, big, sizeof big), 0xFFFFu);
}

TEST(CommandMessage, ScrambleTouchesOnlyBytesEightToTotalAndUndoesItself) {
    std::vector<std::uint8_t> message = PlainSearchMessage();
    const std::vector<std::uint8_t> plain = message;
    ScrambleCommandMessage(message.data(), 46, kMask);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const bool scrambled = i >= 8 && i < 46;
        EXPECT_EQ(message[i], scrambled ? (plain[i] ^ kMask) : plain[i]) << "byte " << i;
    }
    // XOR with the same mask applied twice restores every byte.
    ScrambleCommandMessage(message.data(), 46, kMask);
    EXPECT_EQ(message, plain);
}

TEST(CommandMessage, SearchMessageIsThePlainBytesScrambledOnce) {
    for (const ScrambleMask mask : {ScrambleMask{0x5A}, ScrambleMask{0x00}, ScrambleMask{0xFF}}) {
        std::vector<std::uint8_t> expected = PlainSearchMessage();
        expected[0] = mask;
        // Scrambling stops at the message's end, byte 46, so the zero padding stays zero whatever
        // the mask. Mask 0 leaves the text plain.
        for (std::size_t i = 8; i < 46; ++i) expected[i] ^= mask;

        std::uint8_t built[kSearchMessageBytes];
        std::memset(built, 0x77, sizeof built);  // every byte must be written
        BuildSearchMessage(built, mask);
        EXPECT_EQ(std::vector<std::uint8_t>(built, built + sizeof built), expected)
            << "mask " << int{mask};

        std::uint8_t again[kSearchMessageBytes];
        BuildSearchMessage(again, mask);
        EXPECT_EQ(std::memcmp(built, again, sizeof built), 0) << "building must be repeatable";
    }
}

}  // namespace
}  // namespace korvane
