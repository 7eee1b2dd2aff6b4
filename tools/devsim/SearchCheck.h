// The check of one discovery datagram against the search message, written
// out here byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/CommandMessage.h"

namespace korvane::devsim {

// Empty when the datagram is exactly the search message; otherwise its
// length or its first wrong byte, and how many bytes are wrong.
std::string CheckSearchDatagram(const std::uint8_t* datagram, std::size_t bytes,
                                ScrambleMask mask);

}  // namespace korvane::devsim
