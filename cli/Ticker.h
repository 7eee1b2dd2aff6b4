// Calls its tick every period on a thread of its own until stopped: what a
// terminal shows between the run's events (a wait's seconds, a falling
// rate). Where no thread can be started it does not tick, and what it
// drives is then drawn on the run's events alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane::cli {

class Ticker {
public:
    Ticker(std::chrono::microseconds period, std::function<void()> tick);
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    ~Ticker() { Stop(); }

    // Returns after the tick in progress, if any; no tick comes after it.
    void Stop();

private:
    void TickUntilStopped();

    const std::chrono::microseconds m_period;
    const std::function<void()> m_tick;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace korvane::cli
