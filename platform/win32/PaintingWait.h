// Waiting for a socket on the window's own thread without freezing the window.
#pragma once

#include <windows.h>

namespace korvane::win32 {

using Deadline = ULONGLONG;  // a GetTickCount64 reading

Deadline DeadlineAfter(int limitMs);

// Waits until `event` is set or the deadline passes; false on the latter.
// Meanwhile the thread repaints its windows and answers messages sent to it,
// and leaves every other message in the queue: input, a further drop or a
// request to close wait until the run is over.
bool WaitServingPaint(HANDLE event, Deadline deadline);

}  // namespace korvane::win32
