#include "cli/Fleet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "BuildSettings.h"
#include "cli/BatchedWriter.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/FleetBoard.h"
#include "cli/JsonOutput.h"
#include "cli/LedgerKeeper.h"
#include "cli/PersonReport.h"
#include "cli/RunReport.h"
#include "cli/Session.h"
#include "cli/Sha256.h"
#include "cli/StdoutView.h"
#include "cli/TextOutput.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "update/UpdateRun.h"

namespace korvane::cli {
namespace {

// Heap homes for the run's buffers; arrays of known size need a wrapper.
struct Message {
    MessageBuffer bytes;
};
struct Image {
    ImageBuffer bytes;
};

// The file, read once for every device; `facts.length` is 0 when it could
// not be read, and each run then reads (and refuses) it itself, with its
// own texts.
struct ReadOnce {
    std::unique_ptr<Image> image = std::make_unique<Image>();
    ImageFacts facts{0, 0, false};
    char sha256[65] = "";
};

ReadOnce ReadFile(const std::string& path) {
    ReadOnce once;
    posix::PosixFirmwareFile file;
    if (ReadImageFile(file, path.c_str(), once.image->bytes, once.facts) == FailureCause::None) {
        Sha256Hex(once.image->bytes, once.facts.length, once.sha256);
    }
    return once;
}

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

// On a terminal: one line per device, redrawn at most ten times a second.
class FleetLines {
public:
    FleetLines(const FleetBoard& board, int fd) : m_board(board), m_out(fd) {
        m_drawer = std::thread([this] { DrawUntilStopped(); });
    }
    ~FleetLines() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping) return;
            m_stopping = true;
        }
        m_wake.notify_one();
        m_drawer.join();
        Draw();  // the last state, whatever the timing
    }

private:
    void DrawUntilStopped() {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_wake.wait_for(hold, std::chrono::milliseconds(100), [this] { return m_stopping; })) {
            hold.unlock();
            Draw();
            hold.lock();
        }
    }

    void Draw() {
        const int columns = TerminalColumns(m_out.fd());
        std::string screen;
        if (m_drawn > 0) screen += "\033[" + std::to_string(m_drawn) + "A";
        const std::vector<FleetRow> rows = m_board.Rows();
        for (const FleetRow& row : rows) {
            char line[512];
            const double rate = BytesPerSecond(row.acknowledged, row.lastBlockUs - row.firstBlockUs);
            std::snprintf(line, sizeof line, "%-15s %3u%%  %6.0f KiB/s  %s", row.device.c_str(),
                          PercentOf(row.acknowledged, row.total), rate / 1024,
                          row.finished ? FleetResultName(row) : row.state.c_str());
            // The state is a shown text already: its control characters are masked.
            std::string text(line);
            text.resize(CutToColumns(text, columns - 1));
            screen += "\r\033[K" + text + "\n";
        }
        m_out.Write(screen.data(), screen.size());
        m_drawn = rows.size();
    }

    const FleetBoard& m_board;
    DescriptorWriter m_out;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::size_t m_drawn = 0;
    std::thread m_drawer;
};

void PrintTable(const std::vector<FleetRow>& rows) {
    PersonLine("%-15s  %-12s  %7s  %7s  %s", "device", "result", "bytes", "time", "reason");
    for (const FleetRow& row : rows) {
        PersonLine("%-15s  %-12s  %7u  %6.1fs  %s", row.device.c_str(),
                     FleetResultName(row), row.acknowledged, row.elapsedUs / 1e6,
                     row.exitStatus == kExitSuccess ? "" : row.reason.c_str());
    }
}

void PrintCounts(const std::vector<FleetRow>& rows) {
    // In the order of first appearance among the worst-first statuses.
    std::vector<std::pair<std::string, int>> counts;
    for (const int status : {kExitSuccess, kExitPartial, kExitUnreached, kExitNoDevice, kExitFileRefused,
                             kExitInterrupted, kExitTimedOut}) {
        for (const FleetRow& row : rows) {
            if (row.exitStatus != status) continue;
            const std::string name = FleetResultName(row);
            const auto known = std::find_if(counts.begin(), counts.end(),
                                            [&](const auto& count) { return count.first == name; });
            if (known == counts.end()) {
                counts.emplace_back(name, 1);
            } else {
                ++known->second;
            }
        }
    }
    std::string text;
    for (const auto& [name, n] : counts) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + name;
    PersonLine("%zu devices: %s", rows.size(), text.empty() ? "none" : text.c_str());
}

// A device whose result was decided before any run: its outputs hear the
// image and the result, as from a run that ended at once.
void Settle(Settled settled, const ReadOnce& image, const char16_t* shownPath,
            const std::vector<Output*>& outputs) {
    ImageSummary summary{shownPath, image.facts, {}};
    std::copy(std::begin(image.sha256), std::end(image.sha256), summary.sha256);
    const bool found = settled != Settled::NotFound;
    const RunOutcome outcome{found ? Verdict::Success : Verdict::Failure,
                             found ? FailureCause::None : FailureCause::NoDevice,
                             image.facts.length, 0, 0, 0, false, 0, nullptr};
    const ResultSummary result{outcome, found ? kExitSuccess : kExitNoDevice, false,
                               posix::StopCause::None, 0, settled};
    for (Output* output : outputs) {
        output->Image(summary);
        output->Result(result);
    }
}

}  // namespace

int RunFleet(const FleetRequest& request, const posix::RunStop& stop) {
    const ReadOnce image = ReadFile(request.file);
    ImageSummary imageSummary{request.shownPath, image.facts, {}};
    std::copy(std::begin(image.sha256), std::end(image.sha256), imageSummary.sha256);
    if (image.facts.length > 0) PersonReport().Image(imageSummary);

    std::vector<std::string> names;
    for (const FleetDevice& device : request.devices) names.push_back(device.name);
    FleetBoard board(names);
    const StdoutView view = ChooseStdoutView(request.json, request.quiet);
    std::optional<BatchedWriter> batched;
    std::optional<FleetLines> lines;
    if (view == StdoutView::TerminalLine && !request.devices.empty()) lines.emplace(board, STDOUT_FILENO);
    if (Batched(view)) batched.emplace(STDOUT_FILENO);

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Each run has its own message buffer, socket, clock and outputs;
        // only the image and the board are shared.
        auto message = std::make_unique<Message>();
        for (std::size_t i = next++; i < request.devices.size(); i = next++) {
            const FleetDevice& device = request.devices[i];
            FleetBoard::Watcher watcher(board, i);
            const std::unique_ptr<Output> shown = MakeStdoutOutput(
                view, request.edition, batched ? &*batched : nullptr, request.jsonSettings, device.name);
            Settled settled = device.settled;
            std::optional<std::string> mac;
            if (request.skipCurrent && image.facts.length > 0 && settled != Settled::NotFound &&
                DeviceIsCurrent(*request.ledger, device.address, image.sha256, mac)) {
                settled = Settled::Current;
            }
            std::optional<LedgerKeeper> keeper;
            if (request.ledger) {
                keeper.emplace(*request.ledger, board, i, request.jsonSettings.label, device.address, mac);
            }
            std::vector<Output*> outputs{&watcher};
            if (keeper) outputs.push_back(&*keeper);
            if (shown) outputs.push_back(shown.get());
            if (settled != Settled::Ran && image.facts.length > 0) {
                Settle(settled, image, request.shownPath, outputs);
                continue;
            }
            posix::PosixFirmwareFile file;
            posix::PosixDeviceSocket socket;
            socket.StopWhen(&stop);
            posix::PosixClock clock;
            FixedAddress address(device.address, HowFound::Given);
            UpdatePlatform platform{file, socket, address, clock};
            if (image.facts.length > 0) {
                Session session(request.shownPath, image.image->bytes, clock, stop, outputs,
                                image.sha256);
                RunUpdate(request.shownPath, SharedImage{image.image->bytes, image.facts}, request.edition,
                          kBuildDeviceSettings, message->bytes, platform, session);
            } else {
                auto buffer = std::make_unique<Image>();
                Session session(request.shownPath, buffer->bytes, clock, stop, outputs);
                RunUpdate(FirmwarePath{request.file.c_str(), request.shownPath}, request.edition,
                          kBuildDeviceSettings, RunBuffers{buffer->bytes, message->bytes}, platform,
                          session);
            }
        }
    };
    const std::size_t workers = std::min<std::size_t>(std::max(request.jobs, 1), request.devices.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    if (lines) lines->Stop();
    batched.reset();

    std::vector<FleetRow> rows = board.Rows();
    int worst = request.devices.empty() ? kExitNoDevice : kExitSuccess;
    for (FleetRow& row : rows) {
        if (!row.finished) {  // never started
            row.exitStatus = ExitStatusOf(stop.Cause());
            row.result = row.cause = StopName(stop.Cause());
            row.stage = "interrupted";
        }
        if (Severity(row.exitStatus) > Severity(worst)) worst = row.exitStatus;
    }
    const int exitStatus = stop.Requested() ? ExitStatusOf(stop.Cause()) : worst;
    // A device decided before its run has no texts; these views say what became of it.
    for (const FleetRow& row : rows) {
        if (view == StdoutView::VerdictOnly || (view == StdoutView::Lines && row.settled != Settled::Ran)) {
            std::printf("%s: %s\n", row.device.c_str(), FleetResultName(row));
        }
    }
    std::fflush(stdout);
    if (view == StdoutView::Json) {
        std::printf("%s\n", FleetSummaryEvent(rows, exitStatus, request.jsonSettings.label).c_str());
        std::fflush(stdout);
    }
    if (!rows.empty()) PrintTable(rows);
    PrintCounts(rows);
    if (!request.reportPath.empty()) {
        std::string why;
        std::string name;
        ShownText(request.shownPath, name);
        const ReportFacts facts{request.jsonSettings.label, name,
                                image.facts.length > 0 ? &imageSummary : nullptr, request.started,
                                std::chrono::system_clock::now(), rows, exitStatus};
        if (!WriteRunReport(request.reportPath, facts, why)) PersonLine("--report: %s", why.c_str());
    }
    return exitStatus;
}

}  // namespace korvane::cli
