#include "desktop/FleetRunner.h"

#include <algorithm>
#include <chrono>

#include "BuildSettings.h"
#include "desktop/ThreadWake.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "platform/posix/Utf8.h"
#include "update/UpdateRun.h"

namespace korvane::desktop {
namespace {

// Heap homes for the run's buffers; arrays of known size need a wrapper.
struct Message {
    MessageBuffer bytes;
};
struct Image {
    ImageBuffer bytes;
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
class RowStatus final : public RunStatus {
public:
    RowStatus(DeviceBoard& board, std::size_t row) : m_board(board), m_row(row) {}
    void OnText(const char16_t* text) override { m_board.SetText(m_row, Utf8Of(text)); }
    void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) override {
        m_board.SetProgress(m_row, Utf8Of(text), acknowledged, total, NowUs());
    }
    void OnOutcome(const RunOutcome& outcome) override {
        m_board.Finish(m_row, outcome.verdict != Verdict::Success);
    }

private:
    DeviceBoard& m_board;
    std::size_t m_row;
};

}  // namespace

// The file, read once for every device; `facts.length` is 0 when it could
// not be read, and each run then reads (and refuses) it itself, with its
// own texts.
struct FleetRunner::Shared {
    std::string file;
    std::vector<char16_t> shownPath;
    std::vector<cli::FleetDevice> devices;
    std::unique_ptr<Image> image = std::make_unique<Image>();
    ImageFacts facts{0, 0, false};
};

FleetRunner::FleetRunner(DeviceBoard& board) : m_board(board) { InstallWakeHandler(); }

FleetRunner::~FleetRunner() { Stop(); }

bool FleetRunner::Start(const std::string& file, std::vector<cli::FleetDevice> devices) {
    if (Busy() || devices.empty()) return false;
    JoinEnded();
    auto shared = std::make_unique<Shared>();
    shared->file = file;
    shared->shownPath.resize(file.size() + 1);
    posix::Utf8ToShownText(file.c_str(), shared->shownPath.data(), shared->shownPath.size());
    shared->devices = std::move(devices);
    posix::PosixFirmwareFile reader;
    if (ReadImageFile(reader, file.c_str(), shared->image->bytes, shared->facts) != FailureCause::None) {
        shared->facts.length = 0;
    }
    m_shared = std::move(shared);
    m_board.Reset(m_shared->devices.size());
    m_stop = 0;
    m_next = 0;
    const std::size_t workers = std::min<std::size_t>(kRunsAtOnce, m_shared->devices.size());
    m_running = static_cast<int>(workers);
    m_ended = std::make_unique<std::atomic<bool>[]>(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        m_ended[w] = false;
        m_threads.emplace_back([this, w, shared = m_shared.get()] { Work(*shared, m_ended[w]); });
    }
    return true;
}

void FleetRunner::Work(const Shared& shared, std::atomic<bool>& ended) {
    auto message = std::make_unique<Message>();
    for (std::size_t i = m_next++; i < shared.devices.size(); i = m_next++) {
        const cli::FleetDevice& device = shared.devices[i];
        posix::PosixFirmwareFile file;
        posix::PosixDeviceSocket socket;
        socket.StopWhen(&m_stop);
        posix::PosixClock clock;
        FixedAddress address(device.address, HowFound::Given);
        UpdatePlatform platform{file, socket, address, clock};
        // With --ledger, the unattended runs' LedgerKeeper records this run
        // here, beside the row, as the command line's fleet does.
        RowStatus status(m_board, i);
        if (m_stop) {
            status.OnOutcome(RunOutcome{Verdict::None, FailureCause::None, 0, 0, 0, 0, false, 0, nullptr});
            continue;
        }
        if (shared.facts.length > 0) {
            RunUpdate(shared.shownPath.data(), SharedImage{shared.image->bytes, shared.facts},
                      Edition::Direct, kBuildDeviceSettings, message->bytes, platform, status);
        } else {
            auto buffer = std::make_unique<Image>();
            RunUpdate(FirmwarePath{shared.file.c_str(), shared.shownPath.data()}, Edition::Direct,
                      kBuildDeviceSettings, RunBuffers{buffer->bytes, message->bytes}, platform, status);
        }
    }
    --m_running;
    ended = true;
}

void FleetRunner::Stop() {
    m_stop = 1;
    for (std::thread& thread : m_threads) Wake(thread);  // all at once first
    for (std::size_t i = 0; i < m_threads.size(); ++i) WakeUntilEnded(m_threads[i], m_ended[i]);
    JoinEnded();
}

void FleetRunner::JoinEnded() {
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) thread.join();
    }
    m_threads.clear();
}

}  // namespace korvane::desktop
