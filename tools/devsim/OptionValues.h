// The words the emulator's options take, read strictly: a value it would
// misread is refused rather than guessed at.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

#include "tools/devsim/Options.h"

namespace korvane::devsim {

// Decimal digits only, from `low` to `high`.
bool ParseNumber(const std::string& text, long low, long high, long& value);
// Whole seconds or up to three decimals, at most `highSeconds`, as milliseconds.
bool ParseSeconds(const std::string& text, long highSeconds, int& ms);
bool ParseAddress(const std::string& text, in_addr& address);
// "A" or "A-B", B not below A: the first address and how many follow it.
bool ParseAddressRange(const std::string& text, std::uint32_t& first, std::uint64_t& count);
bool ParseTcpFault(const std::string& text, TcpFault& kind);
bool ParseUdpFault(const std::string& text, UdpFault& kind);
// A block counted from 1, or "last".
bool ParseFaultBlock(const std::string& text, std::uint32_t& block);
// "ADDR=KIND[:BLOCK]".
bool ParseDeviceFault(const std::string& text, in_addr& address, Fault& fault);

}  // namespace korvane::devsim
