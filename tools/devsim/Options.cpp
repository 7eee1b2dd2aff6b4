#include "tools/devsim/Options.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/devsim/AddressText.h"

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

const Named kUdpFaults[] = {
    {"silent", int(UdpFault::Silent)},
    {"empty", int(UdpFault::Empty)},
    {"oversize", int(UdpFault::Oversize)},
    {"several", int(UdpFault::Several)},
};

template <std::size_t N>
bool ParseNamed(const char* text, const Named (&table)[N], int& value) {
    for (const Named& entry : table) {
        if (std::strcmp(text, entry.name) == 0) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

bool ParseNumber(const char* text, long low, long high, long& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// Whole seconds or up to three decimals, as milliseconds.
bool ParseSeconds(const char* text, long highSeconds, int& ms) {
    long seconds = 0;
    const char* point = std::strchr(text, '.');
    const std::string whole = point == nullptr ? text : std::string(text, point);
    if (!ParseNumber(whole.c_str(), 0, highSeconds, seconds)) return false;
    long fraction = 0;
    if (point != nullptr) {
        const std::size_t digits = std::strlen(point + 1);
        if (digits < 1 || digits > 3 || !ParseNumber(point + 1, 0, 999, fraction)) return false;
        for (std::size_t i = digits; i < 3; ++i) fraction *= 10;
    }
    const long total = seconds * 1000 + fraction;
    if (total > highSeconds * 1000) return false;
    ms = static_cast<int>(total);
    return true;
}

bool ParseAddress(const std::string& text, in_addr& address) {
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "A" or "A-B", B not below A: the first address and how many follow it.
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

bool ParseFaultBlock(const std::string& text, std::uint32_t& block) {
    if (text == "last") {
        block = kLastBlock;
        return true;
    }
    long number = 0;
    if (!ParseNumber(text.c_str(), 1, 0xFFFFFFFFL, number)) return false;
    block = static_cast<std::uint32_t>(number);
    return true;
}

// "ADDR=KIND[:BLOCK]".
bool ParseDeviceFault(const std::string& text, in_addr& address, Fault& fault) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || !ParseAddress(text.substr(0, equals), address)) {
        return false;
    }
    const std::size_t colon = text.find(':', equals);
    int kind = 0;
    if (!ParseNamed(text.substr(equals + 1, colon - equals - 1).c_str(), kTcpFaults, kind)) {
        return false;
    }
    fault.kind = static_cast<TcpFault>(kind);
    return colon == std::string::npos || ParseFaultBlock(text.substr(colon + 1), fault.block);
}

// What the devices are made of, gathered before they can be put together.
struct DeviceParts {
    std::vector<in_addr> addresses;
    std::string output;
    std::string outputDir;
    Fault fault;
    std::vector<std::pair<in_addr, Fault>> deviceFaults;
};

bool Same(in_addr a, in_addr b) { return a.s_addr == b.s_addr; }

// False, with `error` set, when the parts do not make a fleet.
bool PutDevicesTogether(DeviceParts& parts, Options& options, std::string& error) {
    if (parts.addresses.empty()) parts.addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});
    std::vector<std::uint32_t> sorted;
    for (const in_addr address : parts.addresses) sorted.push_back(ntohl(address.s_addr));
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        error = "--bind gives " + AddressText(in_addr{htonl(*twice)}) + " twice";
        return false;
    }
    if (!parts.outputDir.empty() && !parts.output.empty()) {
        error = "--output and --output-dir do not go together";
        return false;
    }
    if (parts.outputDir.empty() && parts.addresses.size() > 1) {
        error = "several devices need --output-dir, for an image each";
        return false;
    }
    options.outputDir = parts.outputDir;
    for (const in_addr address : parts.addresses) {
        Device device;
        device.address = address;
        device.fault = parts.fault;
        if (!parts.outputDir.empty()) {
            const char* separator = parts.outputDir.back() == '/' ? "" : "/";
            device.output = parts.outputDir + separator + AddressText(address) + ".bin";
        } else {
            device.output = parts.output.empty() ? "korvane-received.bin" : parts.output;
        }
        options.devices.push_back(device);
    }
    for (std::size_t i = 0; i < parts.deviceFaults.size(); ++i) {
        const auto& [address, fault] = parts.deviceFaults[i];
        const std::string text = AddressText(address);
        for (std::size_t j = 0; j < i; ++j) {
            if (Same(parts.deviceFaults[j].first, address)) {
                error = "--device-fault gives " + text + " twice";
                return false;
            }
        }
        const auto device = std::find_if(options.devices.begin(), options.devices.end(),
                                         [&](const Device& d) { return Same(d.address, address); });
        if (device == options.devices.end()) {
            error = "--device-fault names " + text + ", which no --bind gives";
            return false;
        }
        device->fault = fault;
    }
    return true;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    DeviceParts parts;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") return ParseOutcome::Help;
        if (name == "--once") {
            options.once = true;
            continue;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (name == "--discovery") {
            options.discovery = true;
            continue;
        }
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument " + name;
            return ParseOutcome::UsageError;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        int kind = 0;
        bool ok = value != nullptr;
        if (name == "--bind") {
            std::uint32_t first = 0;
            std::uint64_t count = 0;
            ok = ok && ParseAddressRange(value, first, count);
            if (ok && parts.addresses.size() + count > kMaxDevices) {
                error = "more than " + std::to_string(kMaxDevices) + " devices";
                return ParseOutcome::UsageError;
            }
            for (std::uint64_t k = 0; ok && k < count; ++k) {
                parts.addresses.push_back(in_addr{htonl(static_cast<std::uint32_t>(first + k))});
            }
        } else if (name == "--port") {
            ok = ok && ParseNumber(value, 1, 65535, number);
            options.port = static_cast<std::uint16_t>(number);
        } else if (name == "--output") {
            ok = ok && *value != '\0';
            if (ok) parts.output = value;
        } else if (name == "--output-dir") {
            ok = ok && *value != '\0';
            if (ok) parts.outputDir = value;
        } else if (name == "--fault") {
            ok = ok && ParseNamed(value, kTcpFaults, kind);
            parts.fault.kind = static_cast<TcpFault>(kind);
        } else if (name == "--fault-block") {
            ok = ok && ParseFaultBlock(value, parts.fault.block);
        } else if (name == "--device-fault") {
            in_addr address{};
            Fault fault;
            ok = ok && ParseDeviceFault(value, address, fault);
            if (ok) parts.deviceFaults.emplace_back(address, fault);
        } else if (name == "--extra-answer-after") {
            ok = ok && ParseNumber(value, 0, kNoExtraAnswer - 1L, number);
            options.extraAnswerAfter = static_cast<std::uint32_t>(number);
        } else if (name == "--idle-limit") {
            ok = ok && ParseSeconds(value, 86400, options.idleLimitMs);
        } else if (name == "--split-pause-ms") {
            ok = ok && ParseNumber(value, 0, 600000, number);
            options.splitPauseMs = static_cast<int>(number);
        } else if (name == "--delay-ms") {
            ok = ok && ParseNumber(value, 0, 600000, number);
            options.delayMs = static_cast<int>(number);
        } else if (name == "--udp-bind") {
            ok = ok && ParseAddress(value, options.udpBindAddress);
        } else if (name == "--udp-port") {
            ok = ok && ParseNumber(value, 1, 65535, number);
            options.udpPort = static_cast<std::uint16_t>(number);
        } else if (name == "--udp-fault") {
            ok = ok && ParseNamed(value, kUdpFaults, kind);
            options.udpFault = static_cast<UdpFault>(kind);
        } else if (name == "--search-window-ms") {
            ok = ok && ParseNumber(value, 0, 600000, number);
            options.searchWindowMs = static_cast<int>(number);
        } else if (name == "--udp-log") {
            ok = ok && *value != '\0';
            if (ok) options.udpLog = value;
        } else if (name == "--ready-file") {
            ok = ok && *value != '\0';
            if (ok) options.readyFile = value;
        } else {
            error = "unknown option " + name;
            return ParseOutcome::UsageError;
        }
        if (!ok) {
            error = value == nullptr ? name + " needs a value"
                                     : "bad value for " + name + ": " + value;
            return ParseOutcome::UsageError;
        }
        ++i;
    }
    if (!PutDevicesTogether(parts, options, error)) return ParseOutcome::UsageError;
    const bool anyUnresponsive =
        std::any_of(options.devices.begin(), options.devices.end(),
                    [](const Device& d) { return d.fault.kind == TcpFault::Unresponsive; });
    if (options.once && anyUnresponsive) {
        error = "--once does not go with an unresponsive device, which serves no connection";
        return ParseOutcome::UsageError;
    }
    return ParseOutcome::Run;
}

}  // namespace korvane::devsim
