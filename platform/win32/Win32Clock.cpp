#include "platform/win32/Win32Clock.h"

#include <windows.h>

namespace korvane::win32 {

std::int64_t MonotonicMicroseconds() {
    // Both calls always succeed from Windows XP on; the frequency is fixed at boot.
    static const std::int64_t perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Whole seconds first: the counter times a million would overflow after
    // some days of uptime at the usual 10 MHz.
    return counter.QuadPart / perSecond * 1000000 +
           counter.QuadPart % perSecond * 1000000 / perSecond;
}

void Win32Clock::Sleep(long milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace korvane::win32
