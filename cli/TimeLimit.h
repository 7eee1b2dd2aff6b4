// `--timeout`: when the time passes, the run's stop is requested with its
// own cause, and the run ends as if interrupted. A timer's signal does it,
// not a thread: a process short of memory may have room for no thread, and
// the limit matters most for a run that nobody watches.
#pragma once

#include <csignal>
#include <ctime>
#include <string>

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

    // False, with the reason, when a limit was asked for and cannot be kept.
    bool Kept(std::string& why) const;

private:
    bool m_asked = false;
    int m_error = 0;
    bool m_armed = false;
    timer_t m_timer{};
};

}  // namespace korvane::cli
