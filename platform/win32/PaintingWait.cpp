#include "platform/win32/PaintingWait.h"

namespace korvane::win32 {

Deadline DeadlineAfter(int limitMs) { return GetTickCount64() + static_cast<ULONGLONG>(limitMs); }

bool WaitServingPaint(HANDLE event, Deadline deadline) {
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        switch (MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_PAINT | QS_SENDMESSAGE)) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_OBJECT_0 + 1: {
            // The peek itself delivers the sent messages.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
            break;
        }
        default:  // time-out, or a wait that cannot be made at all
            return false;
        }
    }
}

}  // namespace korvane::win32
