/*
 * A Clock that reads CLOCK_MONOTONIC and sleeps with nanosleep, resuming after each signal with
 * only the time still left.
 */
#pragma once

#include <cerrno>
#include <ctime>

#include "platform/Clock.h"

namespace korvane::posix {

class PosixClock final : public Clock {
public:
    std::int64_t NowMicroseconds() override {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    }
    void Sleep(long milliseconds) override {
        // For 1500 ms, `left` starts as {1 s, 500000000 ns}, and nanosleep writes the remainder
        // back into it.
        timespec left{milliseconds / 1000, milliseconds % 1000 * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace korvane::posix
