// The run of many devices, written once for every front end that updates a
// list of them (the terminal's fleet, the window): the image read once and
// shared, up to `jobs` devices at a time, each device one Session and one
// RunUpdate on a socket and clock of its own, the ledger kept, the stop
// honoured. What each device's run reaches of the host comes from a
// factory its caller hands in, so the engine runs on fakes as on sockets.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/FleetBoard.h"
#include "cli/ImageOnce.h"
#include "cli/Ledger.h"
#include "cli/Output.h"
#include "platform/Clock.h"
#include "platform/DeviceSocket.h"
#include "platform/posix/RunStop.h"
#include "protocol/DeviceAddress.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

// Devices updated at once unless told otherwise.
constexpr int kDefaultJobs = 64;

struct FleetDevice {
    std::string written;  // as the person named it: a host name or the address
    DeviceAddress address;
    Settled settled = Settled::Ran;  // NotFound or WouldUpdate: decided before the runs
};

// What a device's run reaches of the host.
class RunPlatforms {
public:
    // Makes a socket and a clock for one device's run, the socket's every
    // wait ending at `stop`, and runs `run` with them.
    virtual void RunWith(const posix::RunStop& stop, const std::function<void(DeviceSocket&, Clock&)>& run) = 0;
    // Starts `body` on a thread of its own; false when the host has no room
    // for one, and the engine does without it.
    virtual bool StartThread(std::thread& thread, std::function<void()> body) = 0;
    // The device's link address as the host's neighbour table knows it.
    virtual std::optional<std::string> MacOf(DeviceAddress address) = 0;
    // How many more descriptors the process may open now.
    virtual std::size_t DescriptorsFree() = 0;

protected:
    ~RunPlatforms() = default;
};

// The host's own: POSIX sockets and clock, std::thread, the kernel's table.
class PosixRunPlatforms final : public RunPlatforms {
public:
    void RunWith(const posix::RunStop& stop, const std::function<void(DeviceSocket&, Clock&)>& run) override;
    bool StartThread(std::thread& thread, std::function<void()> body) override;
    std::optional<std::string> MacOf(DeviceAddress address) override;
    std::size_t DescriptorsFree() override;
};

struct FleetPlan {
    Edition edition;
    const char16_t* shownPath;
    std::vector<FleetDevice> devices;
    int jobs = kDefaultJobs;
    Ledger* ledger = nullptr;  // every device's run is recorded there, unless a dry run's
    bool skipCurrent = false;  // a device the ledger says holds the image is left alone
    bool dryRun = false;       // nothing is written: the ledger, if any, is only read
    std::string label;         // the ledger rows'
};

class FleetEngine {
public:
    // What the caller shows of one device's run (its texts, its row); may be null.
    using DeviceOutput = std::function<std::unique_ptr<Output>(std::size_t device)>;

    FleetEngine(FleetPlan plan, const ImageOnce& image, RunPlatforms& platforms, const posix::RunStop& stop);

    // Each device's row, for whoever draws while the runs go on.
    const FleetBoard& Board() const { return m_board; }

    // How many devices are updated at once: the plan's `jobs`, fitted to the
    // descriptors the process may still open, so that what the host runs
    // out of is never taken for a device that cannot be reached.
    std::size_t Workers() const { return m_workers; }
    // Whether the host's descriptors, not `jobs`, set Workers(); then
    // `descriptorsFree` says how many it had.
    bool FittedToDescriptors() const { return m_fitted; }
    std::size_t DescriptorsFree() const { return m_descriptorsFree; }

    // Updates every device and returns once all have ended. This thread is
    // one of the workers, so a host with no room for another thread still
    // updates every device, one after the other. After a stop no device
    // still waiting is contacted.
    void Run(const DeviceOutput& outputFor);

    // Every device's row; one never started has the stop's result.
    std::vector<FleetRow> Rows() const;

private:
    void RunDevice(std::size_t i, const DeviceOutput& outputFor, MessageBuffer& message);

    const FleetPlan m_plan;
    const ImageOnce& m_image;
    RunPlatforms& m_platforms;
    const posix::RunStop& m_stop;
    FleetBoard m_board;
    std::size_t m_descriptorsFree = 0;
    std::size_t m_workers = 0;
    bool m_fitted = false;
};

// The exit status of a fleet's rows: the worst device's, worst first 1 (partial
// image), 3 (not reached), 2 (not found), 4 (file refused), 73 (not
// recorded); with no device, 2; the stop's after a stop.
int FleetExitStatus(const std::vector<FleetRow>& rows, const posix::RunStop& stop);

}  // namespace korvane::cli
