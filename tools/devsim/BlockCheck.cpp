#include "tools/devsim/BlockCheck.h"

#include <cstdio>
#include <cstring>

#include "tools/devsim/ByteText.h"

namespace korvane::devsim {
namespace {

constexpr std::size_t kClearBytes = 8;
constexpr std::size_t kFrameAt = 70;
constexpr std::size_t kOffsetAt = kFrameAt + 4;
constexpr std::size_t kDataAt = kFrameAt + 8;

constexpr char kCommandText[] = "CodeName=GetUartData&Chn=0&Len=138&UserBinaryData=";
static_assert(sizeof kCommandText - 1 == kFrameAt - kCommandHeaderBytes);

// Bytes 0 to 73, the part of every block message that never changes, as it
// reads once bytes 8 on are unscrambled.
void WriteFixedPart(ScrambleMask mask, std::uint8_t (&fixed)[kOffsetAt]) {
    const std::uint8_t header[kCommandHeaderBytes] = {
        mask, 0x68, 0x00, 0xD0, 0x00, 0x00, 0x00, 0x00,   // in clear
        0x65, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x01,   // scrambled from here on
        0x00, 0x00, 0x00, 0x00};
    const std::uint8_t frameStart[] = {0xAA, 0x55, 0x00, 0x86};
    std::memcpy(fixed, header, sizeof header);
    std::memcpy(fixed + kCommandHeaderBytes, kCommandText, sizeof kCommandText - 1);
    std::memcpy(fixed + kFrameAt, frameStart, sizeof frameStart);
}

const char* FieldAt(std::size_t position) {
    if (position < kClearBytes) return "header in clear";
    if (position < kCommandHeaderBytes) return "scrambled header";
    if (position < kFrameAt) return "command text";
    if (position < kFrameAt + 2) return "frame sync";
    return "frame length";
}

std::uint16_t SumOfOffsetAndData(const std::uint8_t* plain, std::uint32_t dataBytes) {
    unsigned sum = 0;
    for (std::size_t i = kOffsetAt; i < kDataAt + dataBytes; ++i) sum += plain[i];
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t ChecksumFor(const std::uint8_t* plain, std::uint32_t dataBytes) {
    const std::size_t at = kDataAt + dataBytes;
    return static_cast<std::uint16_t>(plain[at] << 8 | plain[at + 1]);
}

bool ZeroFrom(const std::uint8_t* plain, std::size_t from) {
    for (std::size_t i = from; i < kBlockMessageBytes; ++i) {
        if (plain[i] != 0) return false;
    }
    return true;
}

bool FitsDataBytes(const std::uint8_t* plain, std::uint32_t dataBytes) {
    return ZeroFrom(plain, kDataAt + dataBytes + 2) &&
           ChecksumFor(plain, dataBytes) == SumOfOffsetAndData(plain, dataBytes);
}

// The message does not say how many data bytes it carries: the checksum
// right after them, then zeros, tells. Only one count fits unless the
// offset and every data byte are zero, which only the block at offset 0 of
// an image that starts with 128 zero bytes, or is all zeros and shorter,
// can be. Then every count fits, and 128 is taken: a short all-zero image
// is recorded as 128 zero bytes.
bool FindDataBytes(const std::uint8_t* plain, std::uint32_t& dataBytes) {
    for (std::uint32_t n = kBlockDataBytes + 1; n-- > 0;) {
        if (FitsDataBytes(plain, n)) {
            dataBytes = n;
            return true;
        }
    }
    return false;
}

// When no count fits: blame the checksum of the count that the zero tail
// suggests, the last non-zero byte taken as the checksum's low byte.
std::string DescribeBadChecksum(const std::uint8_t* plain) {
    std::size_t lastNonZero = kBlockMessageBytes;
    while (lastNonZero > kDataAt && plain[lastNonZero - 1] == 0) --lastNonZero;
    const std::uint32_t n =
        lastNonZero >= kDataAt + 2 ? static_cast<std::uint32_t>(lastNonZero - kDataAt - 2) : 0;
    const std::size_t at = kDataAt + n;
    char text[160];
    std::snprintf(text, sizeof text,
                  "bytes %zu-%zu (checksum after %u data bytes) are 0x%04X, "
                  "expected 0x%04X, and no other data length fits",
                  at, at + 1, unsigned{n}, unsigned{ChecksumFor(plain, n)},
                  unsigned{SumOfOffsetAndData(plain, n)});
    return text;
}

}  // namespace

CheckedBlock CheckBlockMessage(const std::uint8_t* message, ScrambleMask mask,
                               std::uint32_t expectedOffset) {
    CheckedBlock block;
    std::uint8_t plain[kBlockMessageBytes];
    for (std::size_t i = 0; i < kBlockMessageBytes; ++i) {
        plain[i] = i < kClearBytes ? message[i] : static_cast<std::uint8_t>(message[i] ^ mask);
    }

    std::uint8_t fixed[kOffsetAt];
    WriteFixedPart(mask, fixed);
    for (std::size_t i = 0; i < kOffsetAt; ++i) {
        if (plain[i] != fixed[i]) {
            block.problem = DescribeWrongByte(i, FieldAt(i), plain[i], fixed[i]);
            if (i >= kClearBytes) block.problem += " after unscrambling";
            return block;
        }
    }

    const std::uint32_t offset = std::uint32_t{plain[kOffsetAt]} << 24 |
                                 std::uint32_t{plain[kOffsetAt + 1]} << 16 |
                                 std::uint32_t{plain[kOffsetAt + 2]} << 8 | plain[kOffsetAt + 3];
    if (offset != expectedOffset) {
        char text[96];
        std::snprintf(text, sizeof text, "bytes %zu-%zu (offset) hold %lu, expected %lu",
                      kOffsetAt, kOffsetAt + 3, static_cast<unsigned long>(offset),
                      static_cast<unsigned long>(expectedOffset));
        block.problem = text;
        return block;
    }

    std::uint32_t dataBytes = 0;
    if (!FindDataBytes(plain, dataBytes)) {
        block.problem = DescribeBadChecksum(plain);
        return block;
    }
    if (dataBytes == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bytes %zu-%zu: a block without data bytes", kDataAt,
                      kDataAt + 1);
        block.problem = text;
        return block;
    }
    block.dataBytes = dataBytes;
    std::memcpy(block.data, plain + kDataAt, dataBytes);
    return block;
}

}  // namespace korvane::devsim
