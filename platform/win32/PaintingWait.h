// Waiting for a socket on the window's own thread without freezing the window.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/WaitLimit.h"

namespace korvane::win32 {

using Deadline = std::int64_t;  // a MonotonicMicroseconds reading

Deadline DeadlineAfter(WaitLimit limit);

enum class WaitEnd { Signalled, TimedOut, Failed };

// Waits until `event` is set or the deadline passes. Meanwhile the thread
// repaints its windows and answers messages sent to it, and leaves every
// other message in the queue: input, a further drop or a request to close
// wait until the run is over.
// However many paints keep coming, the wait ends at its deadline. Paints are
// served at least ten times a second, also when the event was set already,
// and not much more often: a text set soon after the last paint shows at the
// next one, within a tenth of a second.
WaitEnd WaitServingPaint(HANDLE event, Deadline deadline);

// Serves the thread's pending paints, and the messages sent to it, when its
// last paint is old enough for the next; otherwise nothing. For a
// call that may end without waiting, such as a receive whose answer is there.
void ServeOverduePaint(Deadline deadline);

}  // namespace korvane::win32
