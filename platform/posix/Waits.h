// Bounded waits on a descriptor, measured against one deadline so that
// interruptions do not stretch them.
#pragma once

#include <cerrno>
#include <chrono>

#include "platform/WaitLimit.h"
#include "platform/posix/RunStop.h"

namespace korvane::posix {

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineAfter(WaitLimit limit);

// What ends every wait at once when requested; nullptr: nothing does.
using StopFlag = const RunStop*;

// poll() for `events` until the deadline: true when ready, false with errno
// set to ETIMEDOUT when the time ran out, to EINTR when `stop` (if given)
// was requested, or to poll's own error. A stop requested on another thread,
// or by a signal that landed there, ends the wait too.
bool WaitUntilReady(int fd, short events, Deadline deadline, StopFlag stop = nullptr);

inline bool Stopped(StopFlag stop) { return stop != nullptr && stop->Requested(); }

// A call on a non-blocking descriptor that found nothing to do yet, or was
// interrupted: try again after a wait.
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace korvane::posix
