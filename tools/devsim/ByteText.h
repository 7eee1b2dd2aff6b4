// How the checks name a byte that is not what it should be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvane::devsim {

inline std::string DescribeWrongByte(std::size_t position, const char* field, std::uint8_t got,
                                     std::uint8_t expected) {
    char text[96];
    std::snprintf(text, sizeof text, "byte %zu (%s) is 0x%02X, expected 0x%02X", position, field,
                  unsigned{got}, unsigned{expected});
    return text;
}

}  // namespace korvane::devsim
