// Each device's TCP port: listening, held bound but closed for the refuse
// fault, or listening with an accept queue kept full for the unresponsive one.
#pragma once

#include <deque>
#include <vector>

#include "tools/devsim/Options.h"
#include "tools/devsim/OwnedFd.h"

namespace korvane::devsim {

struct TcpPorts {
    std::vector<OwnedFd> sockets;  // one for each device, in their order
    std::deque<OwnedFd> fillers;   // the emulator's own connections in the full queues
};

// False, after saying why on stderr, when a port cannot be set up.
bool OpenTcpPorts(const Options& options, TcpPorts& ports);

}  // namespace korvane::devsim
