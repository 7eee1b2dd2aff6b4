// One TCP connection from the client: messages taken from the stream in
// 208-byte units wherever the segments happen to end, each checked, the image
// put together, and every block answered as the chosen fault says.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/BlockFrame.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    Connection(int fd, std::string peer, const Device& device, const Options& options,
               ViolationLog& violations);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return m_fd; }
    // Takes what has arrived. False once the connection is over: the peer
    // closed it, a violation ended it, or the close fault did.
    bool OnReadable();
    // When the idle limit runs out: nothing has come from the peer since the
    // later of its last bytes and the last answer. Clock::time_point::max()
    // when there is no limit.
    Clock::time_point IdleDeadline() const;
    const std::string& Peer() const { return m_peer; }
    // Writes the image received so far to the device's file, unless not one
    // block came: a port probe must not wipe out the image of a real run.
    // False, after saying why on stderr, when writing failed.
    bool WriteImage() const;

private:
    bool HandleMessage();
    void Violation(std::uint32_t block, const std::string& what);
    // False when the connection is to end here.
    bool Answer(std::uint32_t offset, TcpFault fault);
    bool SendExtraAnswer(std::uint32_t offset);

    int m_fd;
    std::string m_peer;
    const Device& m_device;
    const Options& m_options;
    ViolationLog& m_violations;
    std::uint8_t m_message[kBlockMessageBytes] = {};
    std::size_t m_filled = 0;
    std::uint32_t m_blocks = 0;        // messages taken so far, the current one included
    bool m_imageEnded = false;         // a short block came: it must be the last
    bool m_clientMustStop = false;     // a faulty answer or none went out
    std::vector<std::uint8_t> m_image;
    Clock::time_point m_lastActivity;
};

}  // namespace korvane::devsim
