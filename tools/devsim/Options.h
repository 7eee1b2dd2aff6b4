// The emulator's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace korvane::devsim {

enum class TcpFault { None, Refuse, Unresponsive, Close, Split, WrongToken, Short, Long, Silent };
enum class UdpFault { None, Silent, Empty, Oversize, Several };

// The block that ends the image: a short one, or the one that fills the
// largest image. A full block cannot tell that it is the last.
constexpr std::uint32_t kLastBlock = 0;
constexpr std::uint32_t kNoExtraAnswer = 0xFFFFFFFFu;
// Each device holds a listening socket and a discovery socket: a bound that
// stays well inside the descriptors a process may raise its limit to.
constexpr std::size_t kMaxDevices = 1024;

struct Fault {
    TcpFault kind = TcpFault::None;
    std::uint32_t block = 1;  // 1-based, or kLastBlock
};

// One device played: its own address, its own image and its own fault.
struct Device {
    in_addr address{};
    std::string output;
    Fault fault;
};

struct Options {
    std::vector<Device> devices;  // at least one once parsed
    std::string outputDir;        // where the devices' images go; empty: --output
    std::uint16_t port = 9600;
    bool once = false;
    bool quiet = false;
    // One unasked-for answer after the answer to this block; 0 before the
    // first block, kNoExtraAnswer for none.
    std::uint32_t extraAnswerAfter = kNoExtraAnswer;
    int splitPauseMs = 200;
    int delayMs = 0;
    int idleLimitMs = 30000;  // 0: wait for ever
    bool discovery = false;
    in_addr udpBindAddress{htonl(INADDR_ANY)};
    std::uint16_t udpPort = 64536;
    UdpFault udpFault = UdpFault::None;
    int searchWindowMs = 0;  // 0: every search is answered
    std::string udpLog;     // empty: no log
    std::string readyFile;  // empty: none
};

// True when the emulator is to run with `options`; otherwise it has shown
// its help or said what was wrong, and `exitStatus` is what to exit with.
bool ParseOptions(int argc, char** argv, Options& options, int& exitStatus);

}  // namespace korvane::devsim
