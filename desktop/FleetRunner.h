// The window's update: the dropped file written to every listed device, one
// run each, side by side, as the command line's fleet does (the same limits,
// texts and faults), each run reporting into its row of the board, and into
// the ledger when there is one.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/FleetEngine.h"
#include "cli/Ledger.h"
#include "desktop/DeviceBoard.h"

namespace korvane::desktop {

class FleetRunner {
public:
    // `ledger`: where every device's run is recorded; nullptr: nowhere.
    FleetRunner(DeviceBoard& board, cli::Ledger* ledger);
    ~FleetRunner();
    FleetRunner(const FleetRunner&) = delete;
    FleetRunner& operator=(const FleetRunner&) = delete;

    // Starts writing `file` (a local path) to every device; false when a run
    // is under way, which is left alone, or when the host has no room for
    // the run's thread.
    bool Start(const std::string& file, std::vector<cli::FleetDevice> devices);
    bool Busy() const { return m_running.load() > 0; }
    // Ends every run at once: each closes its connection and reports how far
    // it got. Returns once all have ended.
    void Stop();

private:
    struct Shared;
    void Work(Shared& shared);
    void JoinEnded();

    DeviceBoard& m_board;
    cli::Ledger* m_ledger;
    std::atomic<int> m_running{0};
    std::unique_ptr<Shared> m_shared;  // the latest run's, with its stop
    std::thread m_thread;
};

}  // namespace korvane::desktop
