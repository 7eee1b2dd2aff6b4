// The window's update: the dropped file written to every listed device, one
// run each, side by side, as the command line's fleet does (the same limits,
// texts and faults), each run reporting into its row of the board.
#pragma once

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/Fleet.h"
#include "desktop/DeviceBoard.h"

namespace korvane::desktop {

// Devices updated at once, as the command line's default --jobs.
constexpr int kRunsAtOnce = 64;

class FleetRunner {
public:
    explicit FleetRunner(DeviceBoard& board);
    ~FleetRunner();
    FleetRunner(const FleetRunner&) = delete;
    FleetRunner& operator=(const FleetRunner&) = delete;

    // Starts writing `file` (a local path) to every device; false when a run
    // is under way, which is left alone.
    bool Start(const std::string& file, std::vector<cli::FleetDevice> devices);
    bool Busy() const { return m_running.load() > 0; }
    // Ends every run at once: each closes its connection and reports how far
    // it got. Returns once all have ended.
    void Stop();

private:
    struct Shared;
    void Work(const Shared& shared, std::atomic<bool>& ended);
    void JoinEnded();

    DeviceBoard& m_board;
    volatile std::sig_atomic_t m_stop = 0;
    std::atomic<int> m_running{0};
    std::atomic<std::size_t> m_next{0};
    std::unique_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    std::unique_ptr<std::atomic<bool>[]> m_ended;  // each thread's, set as it ends
};

}  // namespace korvane::desktop
