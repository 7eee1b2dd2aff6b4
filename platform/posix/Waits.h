// Bounded waits on a descriptor, measured against one deadline so that
// interruptions do not stretch them.
#pragma once

#include <chrono>

#include "platform/WaitLimit.h"

namespace korvane::posix {

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineAfter(WaitLimit limit);

// poll() for `events` until the deadline: true when ready, false with errno
// set to ETIMEDOUT when the time ran out, or to poll's own error.
bool WaitUntilReady(int fd, short events, Deadline deadline);

}  // namespace korvane::posix
