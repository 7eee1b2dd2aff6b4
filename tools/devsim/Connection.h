// One TCP connection from the client: messages taken from the stream in
// 208-byte units wherever the segments happen to end, each checked, the image
// put together, and every block answered as the chosen fault says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/BlockFrame.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {

class Connection {
public:
    Connection(int fd, std::string peer, const Options& options, ViolationLog& violations);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return m_fd; }
    // Takes what has arrived. False once the connection is over: the peer
    // closed it, a violation ended it, or the close fault did.
    bool OnReadable();
    // Writes the image received so far to the output file; false, after
    // saying why on stderr, when that failed.
    bool WriteImage() const;

private:
    bool HandleMessage();
    void Violation(std::uint32_t block, const std::string& what);
    // False when the connection is to end here.
    bool Answer(std::uint32_t offset, TcpFault fault);

    int m_fd;
    std::string m_peer;
    const Options& m_options;
    ViolationLog& m_violations;
    std::uint8_t m_message[kBlockMessageBytes] = {};
    std::size_t m_filled = 0;
    std::uint32_t m_blocks = 0;        // messages taken so far, the current one included
    bool m_imageEnded = false;         // a short block came: it must be the last
    bool m_clientMustStop = false;     // a faulty answer or none went out
    std::vector<std::uint8_t> m_image;
};

}  // namespace korvane::devsim
