/*
 * Bounded descriptor waits: DeadlineAfter turns a limit into a steady-clock point, and
 * WaitUntilReady loops poll() against that one point, recomputing what is left on each pass so
 * that interrupted polls never lengthen the total.
 */
#include "platform/posix/Waits.h"

#include <cerrno>
#include <poll.h>

namespace korvane::posix {

Deadline DeadlineAfter(WaitLimit limit) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(limit.Milliseconds());
}

bool WaitUntilReady(int fd, short events, Deadline deadline, StopFlag stop) {
    for (;;) {
        if (Stopped(stop)) {
            errno = EINTR;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entries[2] = {{fd, events, 0}, {stop ? stop->Descriptor() : -1, POLLIN, 0}};
        // Round up so that a sub-millisecond remainder is still waited out.
        const int ready = ::poll(entries, stop ? 2 : 1, static_cast<int>(left.count()) + 1);
        // Only the watched descriptor counts, with error and hang-up results included; a readable
        // stop descriptor just wakes the loop, and its next pass returns EINTR.
        if (ready > 0 && entries[0].revents != 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace korvane::posix
