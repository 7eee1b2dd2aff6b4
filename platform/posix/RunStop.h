// Why and when a run is told to end early: a signal or the run's time limit.
// A signal lands on one thread only, and a blocked call on any other thread
// would never see a flag; so a stop also makes a descriptor readable, which
// every wait polls beside its socket, and every wait of every thread ends
// together.
#pragma once

#include <atomic>

namespace korvane::posix {

enum class StopCause : int { None = 0, Signal = 1, Timeout = 2 };

class RunStop {
public:
    RunStop();
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;
    ~RunStop();

    // Async-signal-safe. The first cause given is the one kept.
    void Request(StopCause cause) noexcept;

    bool Requested() const noexcept { return Cause() != StopCause::None; }
    StopCause Cause() const noexcept { return static_cast<StopCause>(m_cause.load()); }
    // Readable from the moment a stop is requested, for poll().
    int Descriptor() const noexcept { return m_fd; }

private:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler must be able to set it");
    std::atomic<int> m_cause{0};
    int m_fd;
};

}  // namespace korvane::posix
