// `--timeout`: when the time passes, the run's stop is requested with its
// own cause, and the run ends as if interrupted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/posix/RunStop.h"

namespace korvane::cli {

class TimeLimit {
public:
    // No limit when `seconds` is 0.
    TimeLimit(posix::RunStop& stop, double seconds);
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    // The run is over: the limit no longer applies.
    ~TimeLimit();

private:
    std::mutex m_lock;
    std::condition_variable m_over;
    bool m_runOver = false;
    std::thread m_watch;
};

}  // namespace korvane::cli
