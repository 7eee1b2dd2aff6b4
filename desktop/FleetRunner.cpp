#include "desktop/FleetRunner.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/FleetBoard.h"
#include "cli/ImageOnce.h"
#include "cli/LedgerKeeper.h"
#include "cli/Session.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "platform/posix/RunStop.h"
#include "platform/posix/Utf8.h"
#include "update/UpdateRun.h"

namespace korvane::desktop {
namespace {

// A heap home for a run's message buffer; arrays of known size need a wrapper.
struct Message {
    MessageBuffer bytes;
};

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Utf8Of(const char16_t* text) {
    char out[1024];
    return posix::Utf16ToUtf8(text, out, sizeof out) ? out : "?";
}

// One run's reports, into its row.
class RowOutput final : public cli::Output {
public:
    RowOutput(DeviceBoard& board, std::size_t row) : m_board(board), m_row(row) {}
    void Text(const char16_t* text, std::int64_t) override { m_board.SetText(m_row, Utf8Of(text)); }
    void Progress(const cli::ProgressSummary& progress) override {
        m_board.SetProgress(m_row, Utf8Of(progress.text), progress.acknowledged, progress.total, NowUs());
    }
    void Result(const cli::ResultSummary& result) override {
        m_board.Finish(m_row, result.outcome.verdict != Verdict::Success || !result.recorded);
    }

private:
    DeviceBoard& m_board;
    std::size_t m_row;
};

}  // namespace

struct FleetRunner::Shared {
    std::vector<char16_t> shownPath;
    std::vector<cli::FleetDevice> devices;
    std::optional<cli::ImageOnce> image;
    // Closing the window requests it; every wait of every run polls it.
    posix::RunStop stop;
    // Where the ledger's keeper leaves each device's MAC; the window shows none.
    std::optional<cli::FleetBoard> ledgerRows;
};

FleetRunner::FleetRunner(DeviceBoard& board, cli::Ledger* ledger) : m_board(board), m_ledger(ledger) {}

FleetRunner::~FleetRunner() { Stop(); }

bool FleetRunner::Start(const std::string& file, std::vector<cli::FleetDevice> devices) {
    if (Busy() || devices.empty()) return false;
    JoinEnded();
    auto shared = std::make_unique<Shared>();
    shared->shownPath.resize(file.size() + 1);
    posix::Utf8ToShownText(file.c_str(), shared->shownPath.data(), shared->shownPath.size());
    shared->devices = std::move(devices);
    shared->image.emplace(file);
    if (m_ledger != nullptr) {
        std::vector<std::string> shown, addresses, names;
        for (const cli::FleetDevice& device : shared->devices) {
            shown.push_back(cli::ShownDevice(device.written, device.address));
            addresses.push_back(cli::DottedAddress(device.address));
            names.push_back(cli::WrittenName(device.written, device.address));
        }
        shared->ledgerRows.emplace(shown, addresses, names);
    }
    m_shared = std::move(shared);
    m_board.Reset(m_shared->devices.size());
    m_next = 0;
    const std::size_t workers = std::min<std::size_t>(kRunsAtOnce, m_shared->devices.size());
    m_running = static_cast<int>(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        m_threads.emplace_back([this, shared = m_shared.get()] { Work(*shared); });
    }
    return true;
}

void FleetRunner::Work(Shared& shared) {
    auto message = std::make_unique<Message>();
    for (std::size_t i = m_next++; i < shared.devices.size(); i = m_next++) {
        const cli::FleetDevice& device = shared.devices[i];
        if (shared.stop.Requested()) {  // never started: nothing done to it
            m_board.Finish(i, true);
            continue;
        }
        RowOutput row(m_board, i);
        std::optional<cli::LedgerKeeper> keeper;
        if (m_ledger != nullptr) {
            keeper.emplace(*m_ledger, *shared.ledgerRows, i, "", shared.stop, device.address);
        }
        std::vector<cli::Output*> outputs{&row};
        if (keeper) outputs.push_back(&*keeper);
        posix::PosixFirmwareFile file;
        posix::PosixDeviceSocket socket;
        socket.StopWhen(&shared.stop);
        posix::PosixClock clock;
        FixedAddress address(device.address, HowFound::Given);
        UpdatePlatform platform{file, socket, address, clock};
        cli::Session session(shared.shownPath.data(), shared.image->Image().bytes, clock, shared.stop, outputs,
                             shared.image->Sha256());
        RunUpdate(shared.shownPath.data(), shared.image->Image(), Edition::Direct, kBuildDeviceSettings, message->bytes,
                  platform, session);
    }
    --m_running;
}

void FleetRunner::Stop() {
    // A person closing the window ends the runs as an interruption does.
    if (m_shared) m_shared->stop.Request(posix::StopCause::Signal);
    JoinEnded();
}

void FleetRunner::JoinEnded() {
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
    m_threads.clear();
}

}  // namespace korvane::desktop
