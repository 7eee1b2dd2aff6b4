#include "cli/Fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

#include "cli/BatchedWriter.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/FleetBoard.h"
#include "cli/FleetEngine.h"
#include "cli/ImageOnce.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "cli/RunReport.h"
#include "cli/StdoutView.h"
#include "cli/Terminal.h"
#include "cli/TextOutput.h"
#include "cli/Ticker.h"
#include "platform/posix/PosixClock.h"
#include "update/UpdateRun.h"

namespace korvane::cli {
namespace {

// On a terminal: one line per device, redrawn at most ten times a second,
// and drawn afresh below when the terminal's size changes.
class FleetLines {
public:
    FleetLines(const FleetBoard& board, int fd, bool colour)
        : m_board(board), m_out(fd), m_colour(colour),
          m_drawer(std::chrono::milliseconds(100), [this] { Draw(); }) {}

    void Stop() {
        m_drawer.Stop();
        Draw();  // the last state, whatever the timing
    }

private:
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
    std::size_t m_drawn = 0;
    TerminalSize m_size{0, 0};
    Ticker m_drawer;  // last: stopped before anything it draws is gone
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
    // In the order of first appearance among the worst-first statuses.
    std::vector<std::pair<std::string, int>> counts;
    for (const int status : {kExitSuccess, kExitPartial, kExitUnreached, kExitNoDevice, kExitFileRefused,
                             kExitNotRecorded, kExitInterrupted, kExitTimedOut}) {
        for (const FleetRow& row : rows) {
            if (row.exitStatus != status) continue;
            const std::string name = row.result;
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

int RunFleet(const FleetRequest& request, const posix::RunStop& stop) {
    const ImageOnce image(request.file);
    const ImageSummary imageSummary = image.Summary(request.shownPath);
    if (image.Read()) PersonReport(request.colours.onStderr, "", "").Image(imageSummary);
    if (const int refused = RefuseUnexpectedImage(image, request.expectSha256, request.colours.onStderr,
                                                  request.json, request.jsonSettings.label)) {
        return refused;
    }

    PosixRunPlatforms platforms;
    FleetEngine engine({request.edition, request.shownPath, request.devices, request.jobs, request.ledger,
                        request.skipCurrent, request.dryRun, request.jsonSettings.label},
                       image, platforms, stop);
    if (engine.FittedToDescriptors()) {
        PersonLine("the process may open only %zu more descriptors (ulimit -n): %zu devices are updated at once",
                   engine.DescriptorsFree(), engine.Workers());
    }
    const StdoutView view = ChooseStdoutView(request.json, request.quiet);
    std::optional<BatchedWriter> batched;
    std::optional<FleetLines> lines;
    if (view == StdoutView::TerminalLine && !request.devices.empty()) {
        lines.emplace(engine.Board(), STDOUT_FILENO, request.colours.onStdout);
    }
    if (Batched(view)) batched.emplace(STDOUT_FILENO);
    engine.Run([&](std::size_t device) {
        return MakeStdoutOutput(view, request.edition, batched ? &*batched : nullptr, request.jsonSettings,
                                request.colours.onStdout, &request.devices[device]);
    });
    if (lines) lines->Stop();
    batched.reset();

    const std::vector<FleetRow> rows = engine.Rows();
    int exitStatus = FleetExitStatus(rows, stop);
    // A device decided before its run has no texts; these views say what became of it.
    for (const FleetRow& row : rows) {
        if (view == StdoutView::VerdictOnly || (view == StdoutView::Lines && row.settled != Settled::Ran)) {
            std::printf("%s: %s\n", row.device.c_str(),
                        Painted(row.result, ResultPaint(row.exitStatus), request.colours.onStdout)
                            .c_str());
        }
    }
    std::fflush(stdout);
    // Written before the summary event and the table: a report that cannot
    // be written changes the status the event shows, and stderr still ends
    // with the summary.
    if (!request.reportPath.empty()) {
        std::string name;
        ShownText(request.shownPath, name);
        const ReportFacts facts{request.jsonSettings.label, name,
                                image.Read() ? &imageSummary : nullptr, request.started,
                                std::chrono::system_clock::now(), rows, exitStatus};
        exitStatus = RecordRunReport(request.reportPath, facts);
    }
    if (view == StdoutView::Json) {
        std::printf("%s\n", FleetSummaryEvent(rows, exitStatus, request.jsonSettings.label).c_str());
        std::fflush(stdout);
    }
    if (!rows.empty()) PrintTable(rows, request.colours.onStderr);
    PrintCounts(rows);
    PrintRerun(request, rows);
    return exitStatus;
}

}  // namespace korvane::cli
