#include "tools/devsim/Options.h"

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
    {"refuse", int(TcpFault::Refuse)}, {"close", int(TcpFault::Close)},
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

bool ParseAddress(const char* text, in_addr& address) {
    return ::inet_pton(AF_INET, text, &address) == 1;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") return ParseOutcome::Help;
        if (name == "--once") {
            options.once = true;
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
            ok = ok && ParseAddress(value, options.bindAddress);
        } else if (name == "--port") {
            ok = ok && ParseNumber(value, 1, 65535, number);
            options.port = static_cast<std::uint16_t>(number);
        } else if (name == "--output") {
            ok = ok && *value != '\0';
            if (ok) options.output = value;
        } else if (name == "--fault") {
            ok = ok && ParseNamed(value, kTcpFaults, kind);
            options.fault = static_cast<TcpFault>(kind);
        } else if (name == "--fault-block") {
            ok = ok && ParseNumber(value, 1, 0xFFFFFFFFL, number);
            options.faultBlock = static_cast<std::uint32_t>(number);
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
    return ParseOutcome::Run;
}

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: korvane-devsim [options]\n"
        "Plays the device for korvane and korvane-direct: takes the firmware image\n"
        "block by block over TCP, checks every byte of every message, and answers.\n"
        "Each protocol violation is reported on stderr and ends its connection.\n"
        "\n"
        "  --bind ADDR         TCP address to listen on (default 127.0.0.1)\n"
        "  --port N            TCP port (default 9600)\n"
        "  --output FILE       image received over a connection, written when it ends\n"
        "                      (default korvane-received.bin)\n"
        "  --once              serve exactly one TCP connection, then exit\n"
        "  --fault KIND        misbehave at block K:\n"
        "                        refuse       refuse every connection (needs CAP_NET_RAW\n"
        "                                     to notice the attempts)\n"
        "                        close        close instead of answering\n"
        "                        split        answer in two writes with a pause\n"
        "                        wrong-token  answer without the acknowledgement token\n"
        "                        short        answer with 83 bytes\n"
        "                        long         answer with 85 bytes\n"
        "                        silent       never answer, keep the connection open\n"
        "  --fault-block K     the block the fault hits, counted from 1 (default 1)\n"
        "  --split-pause-ms N  pause between the two writes of split (default 200)\n"
        "  --delay-ms N        pause before every answer (default 0)\n"
        "  --discovery         also answer the discovery search on UDP\n"
        "  --udp-bind ADDR     UDP address (default 0.0.0.0)\n"
        "  --udp-port N        UDP port (default 64536)\n"
        "  --udp-fault KIND    answer the first search datagram of a burst with:\n"
        "                        silent    nothing\n"
        "                        empty     a 0-byte datagram\n"
        "                        oversize  a 2000-byte datagram\n"
        "                        several   three datagrams\n"
        "  --udp-log FILE      append one line per datagram received:\n"
        "                      SRC_IP:SRC_PORT -> DST_IP:DST_PORT LEN ok|bad\n"
        "  --ready-file FILE   create FILE once every socket is bound\n"
        "  --help              show this text\n"
        "\n"
        "Exit status: 0 no protocol violation seen, 1 violations seen, 2 runtime error,\n"
        "64 usage error. SIGINT or SIGTERM ends the emulator; a connection still open\n"
        "is written out first.\n",
        to);
}

}  // namespace korvane::devsim
