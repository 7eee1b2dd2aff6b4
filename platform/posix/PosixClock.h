#pragma once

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
};

}  // namespace korvane::posix
