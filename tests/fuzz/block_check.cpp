// The emulator's check of a block message: every message the product's own
// builder makes, for any block of any image, is accepted as that block, and
// a single changed byte is never taken for the block that was sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/BlockFrame.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tools/devsim/BlockCheck.h"

using namespace korvane;

namespace {

std::uint32_t ReadBytes(const std::uint8_t*& data, std::size_t& size, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count && size > 0; ++i, ++data, --size) value = value << 8 | *data;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // mask, image length, block index, changed position and its XOR, then
    // the block's bytes, repeated to its length.
    const ScrambleMask mask = static_cast<ScrambleMask>(ReadBytes(data, size, 1));
    const std::uint32_t imageBytes = ReadBytes(data, size, 3) % kMaxImageBytes + 1;
    const std::uint32_t blocks = (imageBytes + kBlockDataBytes - 1) / kBlockDataBytes;
    const std::uint32_t index = ReadBytes(data, size, 3) % blocks;
    const std::size_t changedAt = ReadBytes(data, size, 1) % kBlockMessageBytes;
    const std::uint8_t change = static_cast<std::uint8_t>(ReadBytes(data, size, 1));

    // Only the block's own bytes matter; the image is as long as it says,
    // so that a read past its end is caught.
    const std::uint32_t position = index * kBlockDataBytes;
    std::vector<std::uint8_t> image(imageBytes, 0);
    for (std::uint32_t i = position; size > 0 && i < imageBytes && i < position + kBlockDataBytes; ++i) {
        image[i] = data[(i - position) % size];
    }

    BlockFrame frame;
    const BlockFrameResult built = BuildBlockFrame(image.data(), imageBytes, position, frame);
    std::uint8_t message[kBlockMessageBytes];
    FUZZ_CHECK(BuildBlockMessage(frame, mask, message, sizeof message) == kBlockMessageBytes);

    const std::uint32_t expectedBytes = imageBytes - position < kBlockDataBytes
                                            ? imageBytes - position
                                            : kBlockDataBytes;
    FUZZ_CHECK(built.dataBytes == expectedBytes);

    const devsim::CheckedBlock checked = devsim::CheckBlockMessage(message, mask, position);
    FUZZ_CHECK(checked.problem.empty());
    bool allZero = position == 0;
    for (std::uint32_t i = 0; allZero && i < expectedBytes; ++i) allZero = image[i] == 0;
    if (allZero) {
        // Nothing in the message tells a short all-zero first block from a
        // full one: the emulator records 128 zero bytes.
        FUZZ_CHECK(checked.dataBytes == kBlockDataBytes);
        for (std::uint32_t i = 0; i < kBlockDataBytes; ++i) FUZZ_CHECK(checked.data[i] == 0);
    } else {
        FUZZ_CHECK(checked.dataBytes == expectedBytes);
        FUZZ_CHECK(std::memcmp(checked.data, image.data() + position, expectedBytes) == 0);
    }

    if (change == 0) return 0;
    message[changedAt] ^= change;
    const devsim::CheckedBlock damaged = devsim::CheckBlockMessage(message, mask, position);
    // A message does not say how many data bytes it carries. A change in
    // the zeros after the checksum can make a longer block whose checksum
    // holds (the old checksum read as data); the message then stands for
    // another block, never this one, and the next block's offset or the
    // image's length gives it away.
    FUZZ_CHECK(!damaged.problem.empty() || damaged.dataBytes != checked.dataBytes);
    return 0;
}
