// One block of the firmware image: its frame, the 208-byte message that carries
// it, and the check of the device's answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/CommandMessage.h"

namespace korvane {

constexpr std::uint32_t kMaxImageBytes = 524288;
constexpr std::uint32_t kBlockDataBytes = 128;
constexpr std::size_t kBlockFrameBytes = 138;
constexpr std::size_t kBlockFrameWorkBytes = 150;  // zeroed per block; the tail is never sent
constexpr std::uint16_t kBlockFrameLength = 134;   // written in every frame, short ones too
constexpr std::size_t kBlockMessageBytes = 208;
constexpr std::size_t kBlockReplyBytes = 84;
constexpr std::size_t kReplyReceiveBytes = 1024;
constexpr std::size_t kAckTokenBytes = 6;

struct BlockFrame {
    std::uint8_t bytes[kBlockFrameWorkBytes];  // the frame is bytes[0 .. kBlockFrameBytes-1]
};

struct BlockFrameResult {
    std::uint32_t dataBytes;     // n, 0 to 128
    std::uint32_t nextPosition;  // position + n; the caller decides when it counts
};

using AckToken = std::uint8_t[kAckTokenBytes];

enum class BlockReplyResult { Accepted, WrongLength, WrongToken };

// Frames the up to 128 image bytes from `position` on.
BlockFrameResult BuildBlockFrame(const std::uint8_t* image, std::uint32_t imageBytes,
                                 std::uint32_t position, BlockFrame& frame);

// Wraps the frame into a scrambled message in out[0..207]; the rest of `out`
// is untouched. Returns kBlockMessageBytes, or 0 when `outCapacity` is too small.
std::size_t BuildBlockMessage(const BlockFrame& frame, ScrambleMask mask,
                              std::uint8_t* out, std::size_t outCapacity);

// `receivedBytes` is the count of the one receive, negative when it failed.
BlockReplyResult CheckBlockReply(long receivedBytes, const std::uint8_t* reply,
                                 const AckToken& token);

}  // namespace korvane
