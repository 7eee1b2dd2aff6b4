// Bounded waits on a descriptor, measured against one deadline so that
// interruptions do not stretch them.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/WaitLimit.h"

namespace korvane::posix {

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineAfter(WaitLimit limit);

// Set from a signal handler: every wait that sees it set gives up at once.
using StopFlag = const volatile std::sig_atomic_t*;

// poll() for `events` until the deadline: true when ready, false with errno
// set to ETIMEDOUT when the time ran out, to EINTR when `stop` (if given)
// was set, or to poll's own error.
bool WaitUntilReady(int fd, short events, Deadline deadline, StopFlag stop = nullptr);

inline bool Stopped(StopFlag stop) { return stop != nullptr && *stop != 0; }

// A call on a non-blocking descriptor that found nothing to do yet, or was
// interrupted: try again after a wait.
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace korvane::posix
