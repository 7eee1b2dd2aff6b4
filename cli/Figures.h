// The figures every view of a run works out the same way.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WaitLimit.h"

namespace korvane::cli {

// Whole percent, rounded down; 0 of nothing.
inline unsigned PercentOf(std::uint32_t part, std::uint32_t whole) {
    return whole == 0 ? 0u : unsigned(std::uint64_t{part} * 100 / whole);
}

// Bytes over a span of microseconds; 0 over none.
inline double BytesPerSecond(std::uint64_t bytes, std::int64_t microseconds) {
    return microseconds > 0 ? double(bytes) * 1e6 / double(microseconds) : 0;
}

// The pace of a transfer: the bytes after the first block over the time
// since it was accepted, so that what came before it (the connection, a
// device waking up) does not count, and two blocks give the real pace;
// 0 before a second block.
inline double TransferRate(std::uint32_t firstBlockBytes, std::int64_t firstBlockUs, std::uint32_t bytes,
                           std::int64_t untilUs) {
    return bytes > firstBlockBytes ? BytesPerSecond(bytes - firstBlockBytes, untilUs - firstBlockUs) : 0;
}

// A wait shorter than this is the exchange's own pace: not worth saying.
constexpr std::int64_t kWaitShownAfterUs = 1000000;

// What a run waits for, as a person reads it: "waiting for answer, 6 s of 10".
inline std::string WaitFigure(const char* what, std::int64_t waitedUs, WaitLimit limit) {
    return std::string(what) + ", " + std::to_string(waitedUs / 1000000) + " s of " +
           std::to_string(limit.Milliseconds() / 1000);
}

}  // namespace korvane::cli
