#include "cli/TimeLimit.h"

#include <chrono>

namespace korvane::cli {

TimeLimit::TimeLimit(posix::RunStop& stop, double seconds) {
    if (seconds <= 0) return;
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
    m_watch = std::thread([this, &stop, limit] {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_over.wait_until(hold, limit, [this] { return m_runOver; })) {
            stop.Request(posix::StopCause::Timeout);
        }
    });
}

TimeLimit::~TimeLimit() {
    if (!m_watch.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_runOver = true;
    }
    m_over.notify_one();
    m_watch.join();
}

}  // namespace korvane::cli
