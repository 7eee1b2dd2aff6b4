// Conversions between the UTF-16 texts of the core and UTF-8 paths and output.
#pragma once

#include <cstddef>

namespace korvane::posix {

// Both write a terminated text into `out` and return false when the input is
// not valid in its encoding or does not fit.
bool Utf16ToUtf8(const char16_t* in, char* out, std::size_t outCapacity);
bool Utf8ToUtf16(const char* in, char16_t* out, std::size_t outCapacity);

}  // namespace korvane::posix
