#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::cli {

// Lower-case hex, terminated.
void Sha256Hex(const std::uint8_t* data, std::size_t bytes, char (&hex)[65]);

}  // namespace korvane::cli
