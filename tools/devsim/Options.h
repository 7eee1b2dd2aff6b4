// The emulator's command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>

namespace korvane::devsim {

enum class TcpFault { None, Refuse, Close, Split, WrongToken, Short, Long, Silent };
enum class UdpFault { None, Silent, Empty, Oversize, Several };

struct Options {
    in_addr bindAddress{htonl(INADDR_LOOPBACK)};
    std::uint16_t port = 9600;
    std::string output = "korvane-received.bin";
    bool once = false;
    TcpFault fault = TcpFault::None;
    std::uint32_t faultBlock = 1;  // 1-based
    int splitPauseMs = 200;
    int delayMs = 0;
    bool discovery = false;
    in_addr udpBindAddress{htonl(INADDR_ANY)};
    std::uint16_t udpPort = 64536;
    UdpFault udpFault = UdpFault::None;
    std::string udpLog;     // empty: no log
    std::string readyFile;  // empty: none
};

enum class ParseOutcome { Run, Help, UsageError };

// On UsageError, `error` says what was wrong.
ParseOutcome ParseOptions(int argc, char** argv, Options& options, std::string& error);

void PrintUsage(std::FILE* to);

}  // namespace korvane::devsim
