// Conversions between the UTF-16 texts of the core and UTF-8 paths and output.
#pragma once

#include <cstddef>

namespace korvane::posix {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Writes a terminated text into `out`; false when the input is not valid
// UTF-16 or does not fit.
bool Utf16ToUtf8(const char16_t* in, char* out, std::size_t outCapacity);
// For showing bytes that are meant to be UTF-8 but need not be (a Linux file
// name): each broken piece shows as one U+FFFD, as Unicode recommends.
// Writes a terminated text into `out`; false only when it does not fit.
bool Utf8ToShownText(const char* in, char16_t* out, std::size_t outCapacity);

}  // namespace korvane::posix
