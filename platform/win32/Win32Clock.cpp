#include "platform/win32/Win32Clock.h"

#include <windows.h>

namespace korvane::win32 {

std::int64_t MonotonicMicroseconds() {
    // Both calls always succeed from Windows XP on.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Whole seconds first: the counter times a million would overflow after
    // some days of uptime at the usual 10 MHz.
    const std::int64_t perSecond = frequency.QuadPart;
    return counter.QuadPart / perSecond * 1000000 +
           counter.QuadPart % perSecond * 1000000 / perSecond;
}

}  // namespace korvane::win32
