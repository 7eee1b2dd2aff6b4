/*
 * Lays out a command's header, text and payload, then XORs everything from byte 8 on with the
 * mask; callers build first and scramble second, so every field is written in plain form.
 */
#include "protocol/CommandMessage.h"

#include <cstring>

namespace korvane {
namespace {

void PutBigEndian16(std::uint8_t* at, std::size_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::size_t BuildCommandMessage(const char* text, std::size_t textBytes,
                                const std::uint8_t* payload, std::size_t payloadBytes,
                                ScrambleMask mask,
                                std::uint8_t* out, std::size_t outCapacity) {
    // Each part is checked alone first, so the sum below cannot wrap.
    if (textBytes > kMaxCommandMessageBytes || payloadBytes > kMaxCommandMessageBytes) return 0;
    const std::size_t total = kCommandHeaderBytes + textBytes + payloadBytes;
    if (total > kMaxCommandMessageBytes || total > outCapacity) return 0;

    // Byte 0 carries the mask itself and stays in clear.
    const std::uint8_t header[kCommandHeaderBytes] = {
        mask, 0x68, 0, 0,  0, 0, 0, 0,
        0x65, 0x00, 0, 0,  0, 0, 0, 1,
        0, 0, 0, 0,
    };
    std::memcpy(out, header, kCommandHeaderBytes);
    // E.g. the 46-byte search gives bytes 2..3 = 0x002E and bytes 10..11 = 38, the length counted
    // from byte 8.
    PutBigEndian16(out + 2, total);
    PutBigEndian16(out + 10, total - kScrambleStart);
    if (textBytes != 0) std::memcpy(out + kCommandHeaderBytes, text, textBytes);
    if (payloadBytes != 0) std::memcpy(out + kCommandHeaderBytes + textBytes, payload, payloadBytes);
    return total;
}

void ScrambleCommandMessage(std::uint8_t* message, std::size_t totalBytes, ScrambleMask mask) {
    for (std::size_t i = kScrambleStart; i < totalBytes; ++i) message[i] ^= mask;
}

void BuildSearchMessage(std::uint8_t (&out)[kSearchMessageBytes], ScrambleMask mask) {
    // The 209 bytes after the 46-byte message stay zero and are not scrambled.
    std::memset(out, 0, sizeof out);
    const std::size_t total = BuildCommandMessage(kSearchCommandText, kSearchCommandTextBytes,
                                                  nullptr, 0, mask, out, sizeof out);
    ScrambleCommandMessage(out, total, mask);
}

}  // namespace korvane
