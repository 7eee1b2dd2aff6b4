#include "platform/win32/PaintingWait.h"

#include <algorithm>

#include "platform/win32/Win32Clock.h"

namespace korvane::win32 {
namespace {

// A run keeps its window painted at least ten times a second, however fast
// the device answers: that looks live, and costs a fast update little,
// where painting after every block cost it 5 %. A paint comes a little
// after it is due, at the next wait or receive, so the period is somewhat
// shorter than a tenth of a second.
constexpr std::int64_t kPaintEveryMicroseconds = 80000;

// When this thread's windows last had their paints served. Per thread, as a
// thread paints only its own windows.
thread_local std::int64_t t_lastPaint = 0;

// Rounded up, so that a wait never ends before its deadline; 0 once it has passed.
DWORD MillisecondsUntil(std::int64_t when, std::int64_t now) {
    const std::int64_t left = when - now;
    return left <= 0 ? 0 : static_cast<DWORD>((left + 999) / 1000);
}

// A window that invalidates itself while it paints would keep this loop
// going for ever, so the deadline is checked before every message.
void ServePaint(Deadline deadline) {
    MSG msg;
    while (MillisecondsUntil(deadline, MonotonicMicroseconds()) > 0 &&
           PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
        DispatchMessageW(&msg);  // the peek itself delivers the sent messages
    }
    t_lastPaint = MonotonicMicroseconds();
}

}  // namespace

Deadline DeadlineAfter(WaitLimit limit) {
    return MonotonicMicroseconds() + std::int64_t{limit.Milliseconds()} * 1000;
}

void ServeOverduePaint(Deadline deadline) {
    if (MonotonicMicroseconds() - t_lastPaint >= kPaintEveryMicroseconds) ServePaint(deadline);
}

WaitEnd WaitServingPaint(HANDLE event, Deadline deadline) {
    for (;;) {
        const std::int64_t now = MonotonicMicroseconds();
        const DWORD left = MillisecondsUntil(deadline, now);
        // The wait wakes for a paint only when one is due, not whenever the
        // box is invalidated: a device that answers within a millisecond
        // would otherwise have the box painted after every block, at a cost
        // of about as much as the block itself. Waking at the due time also
        // serves a paint that an earlier wait passed over, which would wake
        // no later wait.
        const DWORD slice =
            std::min(left, MillisecondsUntil(t_lastPaint + kPaintEveryMicroseconds, now));
        // With nothing left this still looks at the event once, without waiting.
        const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, slice, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) {
            // An event that was set already would otherwise never let a
            // paint through while the device answers at once.
            ServeOverduePaint(deadline);
            return WaitEnd::Signalled;
        }
        if (left == 0) return WaitEnd::TimedOut;
        if (woke == WAIT_OBJECT_0 + 1) {
            ServePaint(deadline);  // a message sent to the thread, which the peek delivers
        } else if (woke == WAIT_TIMEOUT) {
            ServeOverduePaint(deadline);
        } else {
            return WaitEnd::Failed;  // a wait that cannot be made at all
        }
        // A time-out is taken from the clock, not from the system's timer,
        // which may end a wait a little early.
    }
}

}  // namespace korvane::win32
