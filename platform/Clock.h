// The time a run measures its answers by, as part of the platform seam, so
// that scripted fakes can play slow devices without waiting for them.
#pragma once

#include <cstdint>

namespace korvane {

class Clock {
public:
    // A monotonic reading; only differences between readings mean anything.
    virtual std::int64_t NowMicroseconds() = 0;
    // Lets the time pass, all of it even when a signal interrupts the sleep.
    virtual void Sleep(long milliseconds) = 0;

protected:
    ~Clock() = default;
};

}  // namespace korvane
