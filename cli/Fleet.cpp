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
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/FleetBoard.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "cli/Session.h"
#include "cli/Sha256.h"
#include "cli/StdoutView.h"
#include "cli/Terminal.h"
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
    case kExitPartial: return 5;
    case kExitUnreached: return 4;
    case kExitNoDevice: return 3;
    case kExitFileRefused: return 2;
    case kExitSuccess: return 0;
    default: return 1;
    }
}

// On a terminal: one line per device, redrawn at most ten times a second,
// and drawn afresh below when the terminal's size changes.
class FleetLines {
public:
    FleetLines(const FleetBoard& board, int fd, bool colour) : m_board(board), m_out(fd), m_colour(colour) {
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
        const TerminalSize size = SizeOfTerminal(m_out.fd());
        // After a resize the terminal may have moved or rewrapped what was
        // drawn: going back up could land anywhere, so the board starts anew
        // below it.
        const bool resized = size.columns != m_size.columns || size.rows != m_size.rows;
        std::string screen;
        if (m_drawn > 0 && !resized) screen += "\033[" + std::to_string(m_drawn) + "A";
        const std::vector<std::string> lines = BoardLines(m_board.Rows(), m_clock.NowMicroseconds(), size, m_colour);
        for (const std::string& line : lines) screen += "\r\033[K" + line + "\n";
        // A board that got shorter leaves nothing of the longer one below it.
        screen += "\033[J";
        m_out.Write(screen.data(), screen.size());
        m_drawn = lines.size();
        m_size = size;
    }

    const FleetBoard& m_board;
    DescriptorWriter m_out;
    bool m_colour;
    posix::PosixClock m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::size_t m_drawn = 0;
    TerminalSize m_size{0, 0};
    std::thread m_drawer;
};

void PrintTable(const std::vector<FleetRow>& rows, bool colour) {
    const int columns = ::isatty(STDERR_FILENO) == 1 ? TerminalColumns(STDERR_FILENO) : 0;
    for (const TableLine& line : TableLines(rows, columns)) {
        if (line.paint) {
            PaintedPersonText(line.text, *line.paint, colour);
        } else {
            PersonText(line.text);
        }
    }
}

void PrintCounts(const std::vector<FleetRow>& rows) {
    std::string counts;
    for (const int status : {kExitSuccess, kExitPartial, kExitUnreached, kExitNoDevice, kExitFileRefused,
                             kExitInterrupted}) {
        const auto n = std::count_if(rows.begin(), rows.end(),
                                     [status](const FleetRow& r) { return r.exitStatus == status; });
        if (n > 0) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + FleetResultName(status);
    }
    PersonLine("%zu devices: %s", rows.size(), counts.c_str());
}

// A word as the shell reads it back unchanged.
std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789@%+=:,./_-") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that updates the devices that were not updated, and those alone.
void PrintRerun(const FleetRequest& request, const std::vector<FleetRow>& rows) {
    std::string command;
    for (std::size_t i = 0; i < request.rerun.size(); ++i) {
        command += (i > 0 ? " " : "") + ShellWord(request.rerun[i]);
    }
    std::size_t failed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].exitStatus == kExitSuccess) continue;
        command += " --device " + ShellWord(request.devices[i].written);
        ++failed;
    }
    if (failed == 0) return;
    command += " -- " + ShellWord(request.file);
    PersonLine("to update only the %zu device%s not updated, run:", failed, failed == 1 ? "" : "s");
    PersonText("  " + command);
}

}  // namespace

int RunFleet(const FleetRequest& request, const volatile std::sig_atomic_t& interrupted) {
    const ReadOnce image = ReadFile(request.file);
    if (image.facts.length > 0) {
        ImageSummary summary{request.shownPath, image.facts, {}};
        std::copy(std::begin(image.sha256), std::end(image.sha256), summary.sha256);
        PersonReport(request.colours.onStderr, "", "").Image(summary);
        if (!request.expectSha256.empty() && request.expectSha256 != image.sha256) {
            RefuseUnexpectedImage(request.expectSha256, image.sha256, request.colours.onStderr);
            return kExitFileRefused;
        }
    }

    std::vector<std::string> shown, addresses;
    for (const FleetDevice& device : request.devices) {
        shown.push_back(ShownDevice(device.written, device.address));
        addresses.push_back(DottedAddress(device.address));
    }
    FleetBoard board(shown, addresses);
    const StdoutView view = ChooseStdoutView(request.json, request.quiet);
    std::optional<BatchedWriter> batched;
    std::optional<FleetLines> lines;
    if (view == StdoutView::TerminalLine) lines.emplace(board, STDOUT_FILENO, request.colours.onStdout);
    if (Batched(view)) batched.emplace(STDOUT_FILENO);

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Each run has its own message buffer, socket, clock and outputs;
        // only the image and the board are shared.
        auto message = std::make_unique<Message>();
        for (std::size_t i = next++; i < request.devices.size(); i = next++) {
            const FleetDevice& device = request.devices[i];
            posix::PosixFirmwareFile file;
            posix::PosixDeviceSocket socket;
            socket.StopWhen(&interrupted);
            posix::PosixClock clock;
            FixedAddress address(device.address, HowFound::Given);
            UpdatePlatform platform{file, socket, address, clock};
            FleetBoard::Watcher watcher(board, i);
            const std::unique_ptr<Output> shown = MakeStdoutOutput(
                view, request.edition, batched ? &*batched : nullptr, request.colours.onStdout, &device);
            std::vector<Output*> outputs{&watcher};
            if (shown) outputs.push_back(shown.get());
            if (image.facts.length > 0) {
                Session session(request.shownPath, image.image->bytes, clock, interrupted, outputs,
                                image.sha256);
                RunUpdate(request.shownPath, SharedImage{image.image->bytes, image.facts}, request.edition,
                          kBuildDeviceSettings, message->bytes, platform, session);
            } else {
                auto buffer = std::make_unique<Image>();
                Session session(request.shownPath, buffer->bytes, clock, interrupted, outputs);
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
    int worst = kExitSuccess;
    for (FleetRow& row : rows) {
        if (!row.finished) row.exitStatus = kExitInterrupted;  // never started
        if (Severity(row.exitStatus) > Severity(worst)) worst = row.exitStatus;
    }
    if (view == StdoutView::VerdictOnly) {
        for (const FleetRow& row : rows) {
            std::printf("%s: %s\n", row.device.c_str(),
                        Painted(FleetResultName(row.exitStatus), ResultPaint(row.exitStatus),
                                request.colours.onStdout).c_str());
        }
        std::fflush(stdout);
    }
    if (view == StdoutView::Json) {
        std::printf("%s\n", FleetSummaryEvent(rows, worst).c_str());
        std::fflush(stdout);
    }
    PrintTable(rows, request.colours.onStderr);
    PrintCounts(rows);
    PrintRerun(request, rows);
    return interrupted ? kExitInterrupted : worst;
}

}  // namespace korvane::cli
