#include "cli/FleetEngine.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <sys/resource.h>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/LedgerKeeper.h"
#include "cli/Session.h"
#include "cli/Threads.h"
#include "platform/posix/Neighbours.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"

namespace korvane::cli {
namespace {

// A heap home for a run's message buffer; arrays of known size need a wrapper.
struct Message {
    MessageBuffer bytes;
};

// What one device's run holds open at once: its socket, and the neighbour
// table while its MAC is read.
constexpr std::size_t kDescriptorsPerRun = 2;
// What the process opens beside the runs meanwhile: the ledger's files, the
// report at the end, a pipe of the output's.
constexpr std::size_t kDescriptorsBeside = 6;

// The worst first, as a script should act on it.
int Severity(int exitStatus) {
    switch (exitStatus) {
    case kExitInterrupted: return 6;
    case kExitTimedOut: return 6;
    case kExitPartial: return 5;
    case kExitUnreached: return 4;
    case kExitNoDevice: return 3;
    case kExitFileRefused: return 2;
    case kExitSuccess: return 0;
    default: return 1;
    }
}

FleetBoard BoardOf(const std::vector<FleetDevice>& devices) {
    std::vector<std::string> shown, addresses, names;
    for (const FleetDevice& device : devices) {
        shown.push_back(ShownDevice(device.written, device.address));
        addresses.push_back(DottedAddress(device.address));
        names.push_back(WrittenName(device.written, device.address));
    }
    return FleetBoard(shown, addresses, names);
}

// A device whose result was decided before any run: its outputs hear the
// image and the result, as from a run that ended at once.
void Settle(Settled settled, const ImageOnce& image, const char16_t* shownPath,
            const std::vector<Output*>& outputs) {
    const ImageSummary summary = image.Summary(shownPath);
    const bool found = settled != Settled::NotFound;
    RunOutcome outcome;
    outcome.verdict = found ? Verdict::Success : Verdict::Failure;
    outcome.cause = found ? FailureCause::None : FailureCause::NoDevice;
    outcome.totalBytes = image.Image().facts.length;
    ResultSummary result{outcome, found ? kExitSuccess : kExitNoDevice, false, posix::StopCause::None, 0,
                         settled};
    for (Output* output : outputs) output->Image(summary);
    AnnounceResult(outputs, result);
}

}  // namespace

void PosixRunPlatforms::RunWith(const posix::RunStop& stop,
                                const std::function<void(DeviceSocket&, Clock&)>& run) {
    posix::PosixDeviceSocket socket;
    socket.StopWhen(&stop);
    posix::PosixClock clock;
    run(socket, clock);
}

bool PosixRunPlatforms::StartThread(std::thread& thread, std::function<void()> body) {
    return TryStartThread(thread, std::move(body));
}

std::optional<std::string> PosixRunPlatforms::MacOf(DeviceAddress address) { return posix::NeighbourMac(address); }

std::size_t PosixRunPlatforms::DescriptorsFree() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    DIR* const folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return SIZE_MAX;  // cannot tell: assume room
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(folder);
    --open;  // the folder's own
    return limit.rlim_cur > open ? std::size_t(limit.rlim_cur - open) : 0;
}

FleetEngine::FleetEngine(FleetPlan plan, const ImageOnce& image, RunPlatforms& platforms,
                         const posix::RunStop& stop)
    : m_plan(std::move(plan)), m_image(image), m_platforms(platforms), m_stop(stop),
      m_board(BoardOf(m_plan.devices)) {
    const std::size_t wanted = std::min<std::size_t>(std::max(m_plan.jobs, 1), m_plan.devices.size());
    m_descriptorsFree = m_platforms.DescriptorsFree();
    const std::size_t room =
        m_descriptorsFree > kDescriptorsBeside ? (m_descriptorsFree - kDescriptorsBeside) / kDescriptorsPerRun : 0;
    m_workers = std::min(wanted, std::max<std::size_t>(room, 1));
    m_fitted = m_workers < wanted;
}

void FleetEngine::Run(const DeviceOutput& outputFor) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const auto message = std::make_unique<Message>();
        for (std::size_t i = next++; i < m_plan.devices.size(); i = next++) {
            // After a stop no device still waiting is contacted; its row
            // says it was never started.
            if (m_stop.Requested()) break;
            RunDevice(i, outputFor, message->bytes);
        }
    };
    std::vector<std::thread> threads(m_workers > 0 ? m_workers - 1 : 0);
    for (std::thread& thread : threads) {
        if (!m_platforms.StartThread(thread, work)) break;
    }
    work();
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

void FleetEngine::RunDevice(std::size_t i, const DeviceOutput& outputFor, MessageBuffer& message) {
    const FleetDevice& device = m_plan.devices[i];
    FleetBoard::Watcher watcher(m_board, i);
    const std::unique_ptr<Output> shown = outputFor ? outputFor(i) : nullptr;
    // Nothing is decided on an image that could not be read: each device's
    // run ends with the file's failure instead.
    const bool read = m_image.Read();
    Settled settled = read ? device.settled : Settled::Ran;
    const MacLookup macOf = [this](DeviceAddress address) { return m_platforms.MacOf(address); };
    std::optional<std::string> mac;
    if (m_plan.skipCurrent && m_plan.ledger && read && settled != Settled::NotFound &&
        DeviceIsCurrent(*m_plan.ledger, device.address, m_image.Sha256(), mac, m_stop, macOf)) {
        settled = Settled::Current;
    }
    std::optional<LedgerKeeper> keeper;
    if (m_plan.ledger && !m_plan.dryRun) {
        keeper.emplace(*m_plan.ledger, m_board, i, m_plan.label, m_stop, macOf, device.address, mac);
    }
    std::vector<Output*> outputs{&watcher};
    if (keeper) outputs.push_back(&*keeper);
    if (shown) outputs.push_back(shown.get());
    if (settled != Settled::Ran) {
        Settle(settled, m_image, m_plan.shownPath, outputs);
        return;
    }
    m_platforms.RunWith(m_stop, [&](DeviceSocket& socket, Clock& clock) {
        posix::PosixFirmwareFile unused;  // the image was read before
        FixedAddress address(device.address, HowFound::Given);
        UpdatePlatform platform{unused, socket, address, clock};
        Session session(m_plan.shownPath, m_image.Image().bytes, clock, m_stop, outputs, m_image.Sha256());
        RunUpdate(m_plan.shownPath, m_image.Image(), m_plan.edition, kBuildDeviceSettings, message, platform,
                  session);
    });
}

std::vector<FleetRow> FleetEngine::Rows() const {
    std::vector<FleetRow> rows = m_board.Rows();
    for (FleetRow& row : rows) {
        if (row.finished) continue;  // never started
        row.exitStatus = ExitStatusOf(m_stop.Cause());
        row.result = row.cause = StopName(m_stop.Cause());
        row.stage = "interrupted";
    }
    return rows;
}

int FleetExitStatus(const std::vector<FleetRow>& rows, const posix::RunStop& stop) {
    if (stop.Requested()) return ExitStatusOf(stop.Cause());
    int worst = rows.empty() ? kExitNoDevice : kExitSuccess;
    for (const FleetRow& row : rows) {
        if (Severity(row.exitStatus) > Severity(worst)) worst = row.exitStatus;
    }
    return worst;
}

}  // namespace korvane::cli
