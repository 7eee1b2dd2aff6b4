/*
 * Turns option words into values: numbers, seconds, IPv4 addresses and ranges, and fault kinds
 * looked up by exact name in fixed tables. ParseSeconds() builds on ParseNumber().
 * ParseDeviceFault() runs the address, fault and block parsers in turn.
 */
#include "tools/devsim/OptionValues.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvane::devsim {
namespace {

struct Named {
    const char* name;
    int value;
};

const Named kTcpFaults[] = {
    {"none", int(TcpFault::None)},
    {"refuse", int(TcpFault::Refuse)}, {"unresponsive", int(TcpFault::Unresponsive)},
    {"close", int(TcpFault::Close)},
    {"split", int(TcpFault::Split)},   {"wrong-token", int(TcpFault::WrongToken)},
    {"short", int(TcpFault::Short)},   {"long", int(TcpFault::Long)},
    {"silent", int(TcpFault::Silent)},
};

// No entry names "none", so --udp-fault cannot choose UdpFault::None by word.
const Named kUdpFaults[] = {
    {"silent", int(UdpFault::Silent)},
    {"empty", int(UdpFault::Empty)},
    {"oversize", int(UdpFault::Oversize)},
    {"several", int(UdpFault::Several)},
};

template <std::size_t N>
bool ParseNamed(const std::string& text, const Named (&table)[N], int& value) {
    for (const Named& entry : table) {
        if (text == entry.name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // strtol() would accept leading spaces and a sign, so the first character must be a digit: "
    // 5", "+5" and "-1" are all refused.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // errno catches a number beyond long; *end catches anything after the digits.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ParseSeconds(const std::string& text, long highSeconds, int& ms) {
    long seconds = 0;
    const std::size_t point = text.find('.');
    // substr(0, npos) is the whole text when there is no point; ".5" leaves nothing before the
    // point and is refused.
    if (!ParseNumber(text.substr(0, point), 0, highSeconds, seconds)) return false;
    long fraction = 0;
    if (point != std::string::npos) {
        const std::string decimals = text.substr(point + 1);
        // "1." has no decimals and "1.2345" has too many; both are refused.
        if (decimals.size() < 1 || decimals.size() > 3 || !ParseNumber(decimals, 0, 999, fraction)) {
            return false;
        }
        // Scales the decimals to milliseconds: "2.05" gives fraction 5, multiplied by 10 once, so
        // 2050 ms.
        for (std::size_t i = decimals.size(); i < 3; ++i) fraction *= 10;
    }
    const long total = seconds * 1000 + fraction;
    // The whole seconds alone may reach the limit, so the total is checked too: with 86400,
    // "86400.5" is refused.
    if (total > highSeconds * 1000) return false;
    ms = static_cast<int>(total);
    return true;
}

bool ParseAddress(const std::string& text, in_addr& address) {
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ParseAddressRange(const std::string& text, std::uint32_t& first, std::uint64_t& count) {
    const std::size_t dash = text.find('-');
    in_addr low{};
    in_addr high{};
    if (!ParseAddress(text.substr(0, dash), low)) return false;
    high = low;
    if (dash != std::string::npos && !ParseAddress(text.substr(dash + 1), high)) return false;
    first = ntohl(low.s_addr);
    const std::uint32_t last = ntohl(high.s_addr);
    if (last < first) return false;
    count = std::uint64_t{last} - first + 1;
    return true;
}

bool ParseTcpFault(const std::string& text, TcpFault& kind) {
    int value = 0;
    if (!ParseNamed(text, kTcpFaults, value)) return false;
    kind = static_cast<TcpFault>(value);
    return true;
}

bool ParseUdpFault(const std::string& text, UdpFault& kind) {
    int value = 0;
    if (!ParseNamed(text, kUdpFaults, value)) return false;
    kind = static_cast<UdpFault>(value);
    return true;
}

bool ParseFaultBlock(const std::string& text, std::uint32_t& block) {
    if (text == "last") {
        block = kLastBlock;
        return true;
    }
    long number = 0;
    // Block 0 is refused, since blocks count from 1.
    if (!ParseNumber(text, 1, 0xFFFFFFFFL, number)) return false;
    block = static_cast<std::uint32_t>(number);
    return true;
}

bool ParseDeviceFault(const std::string& text, in_addr& address, Fault& fault) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || !ParseAddress(text.substr(0, equals), address)) {
        return false;
    }
    const std::size_t colon = text.find(':', equals);
    // With no colon, colon - equals - 1 wraps to a length past the end, so substr() takes the rest
    // of the text.
    if (!ParseTcpFault(text.substr(equals + 1, colon - equals - 1), fault.kind)) return false;
    // Without ":BLOCK", the block stays as `fault` had it.
    return colon == std::string::npos || ParseFaultBlock(text.substr(colon + 1), fault.block);
}

}  // namespace korvane::devsim
