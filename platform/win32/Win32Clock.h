#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace korvane::win32 {

// The performance counter in microseconds: monotonic, and fine enough to time
// a device's answers and to keep the seam's waits to their limits.
std::int64_t MonotonicMicroseconds();

class Win32Clock final : public Clock {
public:
    std::int64_t NowMicroseconds() override { return MonotonicMicroseconds(); }
    void Sleep(long milliseconds) override;
};

}  // namespace korvane::win32
