#include "cli/Ticker.h"

#include "cli/Threads.h"

namespace korvane::cli {

Ticker::Ticker(std::chrono::microseconds period, std::function<void()> tick)
    : m_period(period), m_tick(std::move(tick)) {
    TryStartThread(m_thread, [this] { TickUntilStopped(); });
}

void Ticker::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void Ticker::TickUntilStopped() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_wake.wait_for(hold, m_period, [this] { return m_stopping; })) {
        // Unlocked: a tick may take as long as a write to the terminal.
        hold.unlock();
        m_tick();
        hold.lock();
    }
}

}  // namespace korvane::cli
