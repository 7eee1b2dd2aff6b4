/*
 * Checks block framing. BuildBlockFrame copies up to 128 image bytes from a position into a frame:
 * header, big-endian offset, data, checksum and a zeroed tail. It reports the bytes taken and the
 * next position. BuildBlockMessage wraps a frame in a scrambled command message, and
 * CheckBlockReply classifies a reply. ExpectedFrame writes the bytes out by hand rather than
 * calling the code under test, so the two layouts must agree byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "protocol/BlockFrame.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameBytes(const BlockFrame& frame) {
    return Bytes(frame.bytes, frame.bytes + kBlockFrameBytes);
}

// A frame written out by hand: header, offset, data, checksum, zero tail.
Bytes ExpectedFrame(std::uint32_t offset, const Bytes& data, std::uint16_t checksum) {
    // The buffer starts all zero, so everything after the checksum stays zero, as the frame
    // requires.
    Bytes f(kBlockFrameBytes, 0);
    const std::uint8_t head[] = {0xAA, 0x55, 0x00, 0x86,
                                 std::uint8_t(offset >> 24), std::uint8_t(offset >> 16),
                                 std::uint8_t(offset >> 8), std::uint8_t(offset)};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(data.begin(), data.end(), f.begin() + 8);
    f[8 + data.size()] = std::uint8_t(checksum >> 8);
    f[9 + data.size()] = std::uint8_t(checksum);
    return f;
}

Bytes Counting(std::size_t length) {
    Bytes image(length);
    for (std::size_t i = 0; i < length; ++i) image[i] = std::uint8_t(i);
    return image;
}

struct FrameCase {
    const char* name;
    Bytes image;
    std::uint32_t position;
    std::uint32_t expectedData;
    std::uint16_t expectedChecksum;
};

TEST(BlockFrame, FramesMatchHandWrittenBytes) {
    // Each expected checksum is the sum of the four offset bytes plus the data bytes. For example,
    // 128 bytes of 0xFF at offset 0 give 128 × 255 = 32640 = 0x7F80. At offset 65536 with zero
    // data, the sum is just the offset's single 01 byte.
    const FrameCase cases[] = {
        {"one byte 41", Bytes{0x41}, 0, 1, 0x0041},
        {"full block of FF", Bytes(128, 0xFF), 0, 128, 0x7F80},
        // 300 counting bytes: the third block holds 0..43 at offset 256, 1 + 946.
        {"short last block", Counting(300), 256, 44, 0x03B3},
        {"offset 65536 counts its 01", Bytes(65536 + 128, 0), 65536, 128, 0x0001},
        {"last block of the largest image", Bytes(kMaxImageBytes, 0), kMaxImageBytes - 128, 128,
         0x07 + 0xFF + 0x80},
        {"position at the end", Counting(256), 256, 0, 0x0001},
        {"position past the end", Counting(10), 0x01020304, 0, 0x01 + 0x02 + 0x03 + 0x04},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockFrame frame;
        std::memset(frame.bytes, 0xEE, sizeof frame.bytes);  // stale bytes must not survive
        const BlockFrameResult result = BuildBlockFrame(
            c.image.data(), static_cast<std::uint32_t>(c.image.size()), c.position, frame);
        EXPECT_EQ(result.dataBytes, c.expectedData);
        EXPECT_EQ(result.nextPosition, c.position + c.expectedData);
        // A position at or past the end takes no data. The expected slice is then empty and only
        // needs a start inside the image.
        const std::size_t from = c.position < c.image.size() ? c.position : 0;
        const Bytes data(c.image.begin() + from, c.image.begin() + from + c.expectedData);
        EXPECT_EQ(FrameBytes(frame), ExpectedFrame(c.position, data, c.expectedChecksum));
        // The bytes from kBlockFrameBytes up to kBlockFrameWorkBytes form a work area, which must
        // also be cleared of the 0xEE fill.
        for (std::size_t i = kBlockFrameBytes; i < kBlockFrameWorkBytes; ++i) {
            EXPECT_EQ(frame.bytes[i], 0) << "work area byte " << i;
        }
    }
}

TEST(BlockFrame, ImagesSplitIntoBlocksWithoutAnEmptyLastOne) {
    const struct {
        std::uint32_t length;
        std::vector<std::uint32_t> blockSizes;
    } cases[] = {
        {1, {1}},
        {129, {128, 1}},
        {256, {128, 128}},
        {300, {128, 128, 44}},
    };
    for (const auto& c : cases) {
        const Bytes image = Counting(c.length);
        std::vector<std::uint32_t> sizes;
        BlockFrame frame;
        // Advances by nextPosition as a sender would. A 256-byte image must give two full blocks
        // and no third block of 0 bytes.
        for (std::uint32_t position = 0; position < c.length;) {
            const BlockFrameResult r = BuildBlockFrame(image.data(), c.length, position, frame);
            sizes.push_back(r.dataBytes);
            position = r.nextPosition;
        }
        EXPECT_EQ(sizes, c.blockSizes) << "length " << c.length;
    }
}

TEST(BlockMessage, CarriesTheWholeFrameScrambledAfterTheText) {
    const Bytes image = {0x41};
    BlockFrame frame;
    BuildBlockFrame(image.data(), 1, 0, frame);
    const ScrambleMask mask = 0x5A;
    std::uint8_t out[300];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(BuildBlockMessage(frame, mask, out, sizeof out), kBlockMessageBytes);

    // Bytes 2–3 hold the total length, 0xD0 = 208, and bytes 10–11 hold the length after the first
    // eight bytes, 0xC8 = 200, both big-endian. The 208 bytes are 20 of header, 50 of text and the
    // 138-byte frame that Len=138 names.
    const std::uint8_t header[] = {mask, 0x68, 0x00, 0xD0, 0, 0, 0, 0,
                                   0x65, 0x00, 0x00, 0xC8, 0, 0, 0, 1, 0, 0, 0, 0};
    const char text[] = "CodeName=GetUartData&Chn=0&Len=138&UserBinaryData=";
    const Bytes f = ExpectedFrame(0, image, 0x0041);
    Bytes plain(208);
    std::copy(std::begin(header), std::end(header), plain.begin());
    std::copy(text, text + 50, plain.begin() + 20);
    std::copy(f.begin(), f.end(), plain.begin() + 70);
    ASSERT_EQ(plain[70], 0xAA) << "the frame follows the text with no terminator";

    // The first eight bytes go out unchanged; every byte from 8 to 207 is XORed with the mask.
    for (std::size_t i = 0; i < 208; ++i) {
        EXPECT_EQ(out[i], i < 8 ? plain[i] : std::uint8_t(plain[i] ^ mask)) << "byte " << i;
    }
    EXPECT_EQ(out[208], 0xEE) << "the rest of the buffer is not ours";
    // A buffer one byte short of the 208 needed makes the builder refuse with 0.
    EXPECT_EQ(BuildBlockMessage(frame, mask, out, 207), 0u);
}

TEST(BlockReply, ClassifiesByCountThenToken) {
    const AckToken token = {0xA5, 0x5A, 0x4F, 0x4B, 0x0D, 0x0A};
    std::uint8_t good[kReplyReceiveBytes];
    std::memset(good, 0x33, sizeof good);  // bytes 0..77 do not matter
    std::memcpy(good + 78, token, 6);

    // A reply is accepted only when exactly 84 bytes arrive with the token in the last six, bytes
    // 78 to 83. Any other count, negative ones included, gives WrongLength before the token is
    // looked at. One flipped bit in the token gives WrongToken.
    EXPECT_EQ(CheckBlockReply(84, good, token), BlockReplyResult::Accepted);
    for (const long count : {-1L, 0L, 83L, 85L, 1024L}) {
        EXPECT_EQ(CheckBlockReply(count, good, token), BlockReplyResult::WrongLength) << count;
    }
    for (int i = 78; i < 84; ++i) {
        std::uint8_t bad[kReplyReceiveBytes];
        std::memcpy(bad, good, sizeof bad);
        bad[i] ^= 0x01;
        EXPECT_EQ(CheckBlockReply(84, bad, token), BlockReplyResult::WrongToken) << "byte " << i;
    }
}

}  // namespace
}  // namespace korvane
