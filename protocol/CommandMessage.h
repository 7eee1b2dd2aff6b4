// The envelope of everything sent to the device: a 20-byte header, an ASCII
// command text and an optional raw payload, scrambled from byte 8 on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

using ScrambleMask = std::uint8_t;

constexpr std::size_t kCommandHeaderBytes = 20;
constexpr std::size_t kScrambleStart = 8;          // bytes before this travel in clear
constexpr std::size_t kMaxCommandMessageBytes = 0xFFFF;  // the 16-bit length field
constexpr std::size_t kSearchMessageBytes = 255;   // 46 message bytes + 209 zero bytes
constexpr std::size_t kSearchCommandBytes = 46;

// The fixed command texts; sizeof - 1 because the text carries no terminating zero.
constexpr char kSearchCommandText[] = "CodeName=Search&port=64535";
constexpr char kBlockCommandText[] = "CodeName=GetUartData&Chn=0&Len=138&UserBinaryData=";
constexpr std::size_t kSearchCommandTextBytes = sizeof(kSearchCommandText) - 1;
constexpr std::size_t kBlockCommandTextBytes = sizeof(kBlockCommandText) - 1;

// Writes header, text and payload unscrambled into `out` and returns the total
// length. Returns 0, writing nothing, when the total would not fit the 16-bit
// length field or `outCapacity`.
std::size_t BuildCommandMessage(const char* text, std::size_t textBytes,
                                const std::uint8_t* payload, std::size_t payloadBytes,
                                ScrambleMask mask,
                                std::uint8_t* out, std::size_t outCapacity);

// XORs bytes 8 .. totalBytes-1 with the mask, in place. Applying it twice
// restores the plain message; bytes at or past totalBytes are left alone.
void ScrambleCommandMessage(std::uint8_t* message, std::size_t totalBytes, ScrambleMask mask);

// Fills all kSearchMessageBytes of `out` with the scrambled search message.
void BuildSearchMessage(std::uint8_t (&out)[kSearchMessageBytes], ScrambleMask mask);

}  // namespace korvane
