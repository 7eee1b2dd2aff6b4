/*
 * Builds the expected search message for one mask and compares a datagram with it byte by byte. A
 * wrong length is reported on its own. Otherwise the report gives the first wrong byte, the field
 * it falls in and the total number of wrong bytes.
 */
#include "tools/devsim/SearchCheck.h"

#include <cstring>

#include "tools/devsim/ByteText.h"

namespace korvane::devsim {
namespace {

constexpr std::size_t kClearBytes = 8;
constexpr std::size_t kMessageBytes = 46;  // then zeros, sent as they are
constexpr char kCommandText[] = "CodeName=Search&port=64535";
// The 20 header bytes plus the 26 text bytes fill the 46-byte message exactly.
static_assert(sizeof kCommandText - 1 == kMessageBytes - kCommandHeaderBytes);

void WriteSearchMessage(ScrambleMask mask, std::uint8_t (&expected)[kSearchMessageBytes]) {
    const std::uint8_t header[kCommandHeaderBytes] = {
        mask, 0x68, 0x00, 0x2E, 0x00, 0x00, 0x00, 0x00,
        0x65, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00};
    // Everything past the 46 message bytes, up to kSearchMessageBytes, stays zero.
    std::memset(expected, 0, sizeof expected);
    std::memcpy(expected, header, sizeof header);
    std::memcpy(expected + kCommandHeaderBytes, kCommandText, sizeof kCommandText - 1);
    // Only bytes 8 through 45 are XORed with the mask; the first 8 bytes and the zero tail go out
    // unchanged.
    for (std::size_t i = kClearBytes; i < kMessageBytes; ++i) expected[i] ^= mask;
}

const char* FieldAt(std::size_t position) {
    if (position < kClearBytes) return "header in clear";
    if (position < kCommandHeaderBytes) return "scrambled header";
    if (position < kMessageBytes) return "scrambled command text";
    return "zero tail";
}

}  // namespace

std::string CheckSearchDatagram(const std::uint8_t* datagram, std::size_t bytes,
                                ScrambleMask mask) {
    if (bytes != kSearchMessageBytes) {
        return "a datagram of " + std::to_string(bytes) + " bytes, expected " +
               std::to_string(kSearchMessageBytes);
    }
    std::uint8_t expected[kSearchMessageBytes];
    WriteSearchMessage(mask, expected);
    // `first` starts out of range and is only set at the first mismatch, because the
    // post-increment compares the count before it grows.
    std::size_t first = kSearchMessageBytes;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kSearchMessageBytes; ++i) {
        if (datagram[i] == expected[i]) continue;
        if (wrong++ == 0) first = i;
    }
    // An empty string is the report for a perfect match.
    if (wrong == 0) return {};
    return DescribeWrongByte(first, FieldAt(first), datagram[first], expected[first]) + " (" +
           std::to_string(wrong) + " wrong bytes in all)";
}

}  // namespace korvane::devsim
