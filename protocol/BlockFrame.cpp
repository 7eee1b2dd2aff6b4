/*
 * Builds each image block into a frame, wraps that frame in the 208-byte command message, and
 * checks the device's fixed-size reply against the token.
 */
#include "protocol/BlockFrame.h"

#include <cstring>

namespace korvane {

BlockFrameResult BuildBlockFrame(const std::uint8_t* image, std::uint32_t imageBytes,
                                 std::uint32_t position, BlockFrame& frame) {
    std::uint8_t* f = frame.bytes;
    std::memset(f, 0, sizeof frame.bytes);
    f[0] = 0xAA;
    f[1] = 0x55;
    f[2] = static_cast<std::uint8_t>(kBlockFrameLength >> 8);
    f[3] = static_cast<std::uint8_t>(kBlockFrameLength);
    f[4] = static_cast<std::uint8_t>(position >> 24);
    f[5] = static_cast<std::uint8_t>(position >> 16);
    f[6] = static_cast<std::uint8_t>(position >> 8);
    f[7] = static_cast<std::uint8_t>(position);

    std::uint32_t n = 0;
    if (position < imageBytes) {
        const std::uint32_t left = imageBytes - position;
        // E.g. a 300-byte image at position 256 leaves 44 bytes, so n is 44 and the next position
        // is 300; at or past the end n is 0.
        n = left < kBlockDataBytes ? left : kBlockDataBytes;
        std::memcpy(f + 8, image + position, n);
    }

    // Offset and data bytes only; the rest of 4..135 is still zero.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 4; i < 8 + n; ++i) sum += f[i];
    // The big-endian sum follows the data, at bytes 136 and 137 for a full block; the message
    // still carries all 138 frame bytes.
    f[8 + n] = static_cast<std::uint8_t>(sum >> 8);
    f[9 + n] = static_cast<std::uint8_t>(sum);
    return {n, position + n};
}

std::size_t BuildBlockMessage(const BlockFrame& frame, ScrambleMask mask,
                              std::uint8_t* out, std::size_t outCapacity) {
    // 20 header bytes, 50 text bytes and 138 frame bytes make the 208.
    const std::size_t total = BuildCommandMessage(kBlockCommandText, kBlockCommandTextBytes,
                                                  frame.bytes, kBlockFrameBytes, mask,
                                                  out, outCapacity);
    ScrambleCommandMessage(out, total, mask);
    return total;
}

BlockReplyResult CheckBlockReply(long receivedBytes, const std::uint8_t* reply,
                                 const AckToken& token) {
    // A failed receive, being negative, is WrongLength too; the token is the reply's last six
    // bytes.
    if (receivedBytes != static_cast<long>(kBlockReplyBytes)) return BlockReplyResult::WrongLength;
    const std::uint8_t* tail = reply + kBlockReplyBytes - kAckTokenBytes;
    return std::memcmp(tail, token, kAckTokenBytes) == 0 ? BlockReplyResult::Accepted
                                                         : BlockReplyResult::WrongToken;
}

}  // namespace korvane
