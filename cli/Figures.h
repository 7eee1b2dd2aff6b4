// The figures every view of a run works out the same way.
#pragma once

#include <cstdint>

namespace korvane::cli {

// Whole percent, rounded down; 0 of nothing.
inline unsigned PercentOf(std::uint32_t part, std::uint32_t whole) {
    return whole == 0 ? 0u : unsigned(std::uint64_t{part} * 100 / whole);
}

// Bytes over a span of microseconds; 0 over none.
inline double BytesPerSecond(std::uint64_t bytes, std::int64_t microseconds) {
    return microseconds > 0 ? double(bytes) * 1e6 / double(microseconds) : 0;
}

}  // namespace korvane::cli
