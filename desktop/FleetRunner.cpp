#include "desktop/FleetRunner.h"

#include <chrono>
#include <optional>

#include "cli/FleetEngine.h"
#include "cli/ImageOnce.h"
#include "cli/Threads.h"
#include "platform/posix/RunStop.h"
#include "platform/posix/Utf8.h"

namespace korvane::desktop {
namespace {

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
    std::optional<cli::ImageOnce> image;
    // Closing the window requests it; every wait of every run polls it.
    posix::RunStop stop;
    cli::PosixRunPlatforms platforms;
    std::optional<cli::FleetEngine> engine;
};

FleetRunner::FleetRunner(DeviceBoard& board, cli::Ledger* ledger) : m_board(board), m_ledger(ledger) {}

FleetRunner::~FleetRunner() { Stop(); }

bool FleetRunner::Start(const std::string& file, std::vector<cli::FleetDevice> devices) {
    if (Busy() || devices.empty()) return false;
    JoinEnded();
    auto shared = std::make_unique<Shared>();
    shared->shownPath.resize(file.size() + 1);
    posix::Utf8ToShownText(file.c_str(), shared->shownPath.data(), shared->shownPath.size());
    shared->image.emplace(file);
    m_board.Reset(devices.size());
    cli::FleetPlan plan{Edition::Direct, shared->shownPath.data(), std::move(devices)};
    plan.ledger = m_ledger;
    shared->engine.emplace(std::move(plan), *shared->image, shared->platforms, shared->stop);
    m_shared = std::move(shared);
    // The engine's own thread, so that the window's never waits on a device;
    // the engine starts the others, and does without those it cannot have.
    m_running = 1;
    if (!cli::TryStartThread(m_thread, [this, shared = m_shared.get()] { Work(*shared); })) {
        m_running = 0;
        return false;
    }
    return true;
}

void FleetRunner::Work(Shared& shared) {
    shared.engine->Run([this](std::size_t row) { return std::make_unique<RowOutput>(m_board, row); });
    const std::vector<cli::FleetRow> rows = shared.engine->Board().Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].finished) m_board.Finish(i, true);  // never started: nothing done to it
    }
    --m_running;
}

void FleetRunner::Stop() {
    // A person closing the window ends the runs as an interruption does.
    if (m_shared) m_shared->stop.Request(posix::StopCause::Signal);
    JoinEnded();
}

void FleetRunner::JoinEnded() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace korvane::desktop
