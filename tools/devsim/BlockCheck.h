// The check of one 208-byte block message, field by field, from its bytes
// alone: nothing here builds a message to compare against.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/BlockFrame.h"

namespace korvane::devsim {

struct CheckedBlock {
    std::string problem;  // empty when the message is a valid block
    std::uint32_t dataBytes = 0;
    std::uint8_t data[kBlockDataBytes] = {};
};

// `message` holds kBlockMessageBytes bytes as they came off the wire; the
// block must start at `expectedOffset` in the image.
CheckedBlock CheckBlockMessage(const std::uint8_t* message, ScrambleMask mask,
                               std::uint32_t expectedOffset);

}  // namespace korvane::devsim
