/*
 * Keeps one row per device: the worker runs write to these rows, while the terminal board and the
 * closing table read copies of them. Each Watcher writes only its own row, under that row's own
 * lock, as its run reports texts, the device found, the connection, progress and the result. Rows
 * copies each row under its lock, so the drawing and the table format their copies without holding
 * any lock. BoardLines fits the copies to the terminal's height, with one "N more" line for the
 * rows that do not fit; TableLines lays out the final table with reasons wrapped to the width.
 */
#include "cli/FleetBoard.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/Colour.h"
#include "cli/ExitStatus.h"
#include "cli/Figures.h"
#include "cli/TextOutput.h"
#include "protocol/BlockFrame.h"
#include "update/UpdateRun.h"

namespace korvane::cli {
namespace {

std::size_t WidestDevice(const std::vector<FleetRow>& rows) {
    // The device column is never narrower than 15, so short host names still line up with dotted
    // addresses.
    std::size_t widest = 15;  // a dotted address at its longest
    for (const FleetRow& row : rows) widest = std::max(widest, row.device.size());
    return widest;
}

// What the run is doing now, and for how long it may go on doing it.
std::string Doing(const FleetRow& row, std::int64_t nowUs) {
    // A finished row shows its result name, such as "updated" or "not-reached".
    if (row.finished) return row.result;
    // A wait is shown only while connecting or awaiting an answer, and only after a second of
    // silence. After 6.4 s awaiting an answer it reads "waiting for answer, 6 s of" the reply
    // limit's seconds.
    const std::int64_t waitedUs = nowUs - row.lastEventUs;
    if (waitedUs >= kWaitShownAfterUs &&
        (row.phase == FleetRow::Phase::Connecting || row.phase == FleetRow::Phase::AwaitingAnswer)) {
        return row.phase == FleetRow::Phase::Connecting
                   ? WaitFigure("connecting", waitedUs, kConnectLimit)
                   : WaitFigure("waiting for answer", waitedUs, kReplyLimit);
    }
    if (row.firstBlockUs >= 0) {
        // The block in flight is one past the whole blocks acknowledged, and the total is rounded
        // up. With 2.5 blocks' worth of image and one block acknowledged, this reads "block 2 of
        // 3".
        return "block " + std::to_string(row.acknowledged / kBlockDataBytes + 1) + " of " +
               std::to_string((row.total + kBlockDataBytes - 1) / kBlockDataBytes);
    }
    // Before the first block, the row shows the latest text from its run.
    return row.state;
}

std::string RowLine(const FleetRow& row, std::int64_t nowUs, std::size_t deviceWidth) {
    // Running, the rate is taken up to now, so that it falls while nothing
    // arrives; ended, up to the last block.
    const std::int64_t untilUs = row.finished ? row.lastBlockUs : nowUs - row.startUs;
    const double rate =
        row.firstBlockUs < 0 ? 0 : TransferRate(row.firstBlockBytes, row.firstBlockUs, row.acknowledged, untilUs);
    char line[512];
    // The device is padded to the shared width, and the rate is shown in KiB/s. snprintf cuts any
    // line longer than the buffer.
    std::snprintf(line, sizeof line, "%-*s %3u%%  %6.0f KiB/s  %s", static_cast<int>(deviceWidth),
                  row.device.c_str(), PercentOf(row.acknowledged, row.total), rate / 1024,
                  Doing(row, nowUs).c_str());
    return line;
}

// The rows one line says "N more" for, by their result.
std::string CountedRest(const std::vector<const FleetRow*>& rest) {
    std::size_t queued = 0, running = 0, updated = 0, left = 0, failed = 0;
    for (const FleetRow* row : rest) {
        // An unfinished row counts as waiting only while it is still Queued; once any text has
        // arrived it counts as running.
        if (!row->finished) {
            (row->phase == FleetRow::Phase::Queued ? queued : running) += 1;
        } else if (row->exitStatus != kExitSuccess) {
            failed += 1;
        } else {
            // Current, or a dry run's: ended well, but nothing was written.
            (row->settled == Settled::Ran ? updated : left) += 1;
        }
    }
    // Reads like "... 7 more: 2 running, 5 waiting to start". The first count follows the colon
    // after a space, and each later one after ", ". A count of zero is left out.
    std::string line = "... " + std::to_string(rest.size()) + " more:";
    const auto add = [&line](std::size_t n, const char* what) {
        if (n > 0) line += (line.back() == ':' ? " " : ", ") + std::to_string(n) + " " + what;
    };
    add(running, "running");
    add(queued, "waiting to start");
    add(updated, "updated");
    add(left, "left as they were");
    add(failed, "not updated");
    return line;
}

}  // namespace

Paint ResultPaint(int exitStatus) {
    // Only a success is Good and only an interruption is a Warning; a timeout is Bad.
    return exitStatus == kExitSuccess       ? Paint::Good
           : exitStatus == kExitInterrupted ? Paint::Warning
                                            : Paint::Bad;
}

void FleetBoard::SetMac(std::size_t row, const std::string& mac) {
    // `row` is not range-checked. The lock is needed because the drawer may be copying this row at
    // the same moment.
    Slot& slot = *m_slots[row];
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.row.mac = mac;
}

void FleetBoard::SetDevice(std::size_t row, const std::string& shown, const std::string& address,
                           const std::string& name) {
    Slot& slot = *m_slots[row];
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.row.device = shown;
    slot.row.address = address;
    slot.row.name = name;
}

std::vector<std::string> BoardLines(const std::vector<FleetRow>& rows, std::int64_t nowUs,
                                    TerminalSize size, bool colour) {
    // One terminal line is left free, with at least two rows of room. With 10 rows and 20 devices,
    // room is 9: eight device lines and one "more" line.
    const std::size_t room = static_cast<std::size_t>(std::max(size.rows - 1, 2));
    std::vector<const FleetRow*> shown;
    std::vector<const FleetRow*> rest;
    if (rows.size() <= room) {
        for (const FleetRow& row : rows) shown.push_back(&row);
    } else {
        std::vector<const FleetRow*> running, ended, queued;
        for (const FleetRow& row : rows) {
            (row.finished ? ended : row.phase == FleetRow::Phase::Queued ? queued : running).push_back(&row);
        }
        // Of those ended, the devices not updated first: they are what a
        // person acts on; then the latest.
        std::stable_sort(ended.begin(), ended.end(), [](const FleetRow* a, const FleetRow* b) {
            const bool aFailed = a->exitStatus != kExitSuccess;
            const bool bFailed = b->exitStatus != kExitSuccess;
            if (aFailed != bFailed) return aFailed;
            return a->startUs + a->elapsedUs > b->startUs + b->elapsedUs;
        });
        for (const auto* group : {&running, &ended, &queued}) {
            // When everything does not fit, one line of room is kept for the "more" line. Running
            // rows take the room first, then ended rows, then queued rows.
            for (const FleetRow* row : *group) (shown.size() < room - 1 ? shown : rest).push_back(row);
        }
    }
    const std::size_t deviceWidth = WidestDevice(rows);
    // Lines are cut one column short of the terminal's width.
    const int width = size.columns - 1;
    std::vector<std::string> lines;
    for (const FleetRow* row : shown) {
        std::string line = RowLine(*row, nowUs, deviceWidth);
        line.resize(CutToColumns(line, width));
        // Only finished rows are coloured, by their result; rows still running stay plain.
        const bool painted = row->finished && colour;
        lines.push_back(painted ? Painted(line, ResultPaint(row->exitStatus), true) : line);
    }
    if (!rest.empty()) {
        std::string line = CountedRest(rest);
        line.resize(CutToColumns(line, width));
        lines.push_back(line);
    }
    return lines;
}

std::vector<TableLine> TableLines(const std::vector<FleetRow>& rows, int columns) {
    const int deviceWidth = static_cast<int>(WidestDevice(rows));
    char head[512];
    // The header's printed length, as snprintf returns it, is the column where the reason starts.
    const int reasonAt = std::snprintf(head, sizeof head, "%-*s  %-12s  %7s  %7s  ", deviceWidth, "device",
                                       "result", "bytes", "time");
    // A reason column narrower than this reads badly: the reason goes
    // below its row instead, indented.
    constexpr int kNarrowestReason = 24;
    // columns is 0 when stderr is not a terminal; then nothing wraps. Example: with 80 columns and
    // reasons starting at column 49, 30 columns are left, so the reason goes beside the row. With
    // 60 columns only 10 are left, so the reason goes below, indented 4 and up to 55 wide.
    const bool below = columns > 0 && columns - 1 - reasonAt < kNarrowestReason;
    const int indent = below ? 4 : reasonAt;
    const int reasonWidth = columns > 0 ? columns - 1 - indent : 0;

    std::vector<TableLine> lines{{std::string(head) + "reason", std::nullopt}};
    for (const FleetRow& row : rows) {
        char start[512];
        std::snprintf(start, sizeof start, "%-*s  %-12s  %7u  %6.1fs  ", deviceWidth, row.device.c_str(),
                      row.result, row.acknowledged, row.elapsedUs / 1e6);
        // A successful row shows no reason.
        const std::string reason = row.exitStatus == kExitSuccess ? "" : row.reason;
        std::vector<std::string> pieces;
        if (reasonWidth <= 0) {
            pieces.push_back(reason);
        } else {
            // Broken at spaces where it can be, so that each piece is words.
            std::string_view left(reason);
            while (left.size() > static_cast<std::size_t>(reasonWidth)) {
                // rfind finds the last space at or before the width. Example at width 10: "no
                // answer within 10 s" splits into "no answer", "within 10" and "s". A piece with
                // no space to break at is cut hard at the width.
                std::size_t cut = left.rfind(' ', static_cast<std::size_t>(reasonWidth));
                if (cut == std::string_view::npos || cut == 0) cut = static_cast<std::size_t>(reasonWidth);
                pieces.emplace_back(left.substr(0, cut));
                // The space at a break is dropped, so the next piece does not start with it; a
                // hard cut drops nothing. cut is always below left.size() here, so left[cut] is in
                // range.
                left.remove_prefix(std::min(left.size(), cut + (left[cut] == ' ' ? 1 : 0)));
            }
            pieces.emplace_back(left);
        }
        std::vector<std::string> rowLines;
        std::string first(start);
        if (below) {
            while (!first.empty() && first.back() == ' ') first.pop_back();
            rowLines.push_back(first);
            for (const std::string& piece : pieces) {
                // An empty reason, such as a success's, adds no indented line.
                if (!piece.empty()) rowLines.push_back(std::string(indent, ' ') + piece);
            }
        } else {
            rowLines.push_back(first + pieces.front());
            // Further pieces are indented to the reason column, so the wrapped reason lines up
            // under its start.
            for (std::size_t i = 1; i < pieces.size(); ++i) rowLines.push_back(std::string(indent, ' ') + pieces[i]);
        }
        for (std::string& line : rowLines) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            const bool failed = row.exitStatus != kExitSuccess;
            // Only lines of a row that was not updated carry a paint, and every one of that row's
            // lines carries it.
            lines.push_back({line, failed ? std::optional<Paint>(ResultPaint(row.exitStatus)) : std::nullopt});
        }
    }
    return lines;
}

FleetBoard::FleetBoard(const std::vector<std::string>& shown, const std::vector<std::string>& addresses,
                       const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->row.device = shown[i];
        slot->row.address = addresses[i];
        slot->row.name = names[i];
        slot->row.state = "waiting";
        m_slots.push_back(std::move(slot));
    }
}

std::vector<FleetRow> FleetBoard::Rows() const {
    // Each row is consistent in itself; two rows may come from slightly different moments.
    std::vector<FleetRow> rows;
    for (const auto& slot : m_slots) {
        std::lock_guard<std::mutex> hold(slot->lock);
        rows.push_back(slot->row);
    }
    return rows;
}

void FleetBoard::Watcher::Text(const char16_t* text, std::int64_t nowUs) {
    // The text is turned into m_text before the lock is taken, so the lock is held only to store
    // it.
    ShownText(text, m_text);
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    FleetRow& row = slot.row;
    // The first text moves a queued row to Starting, so startUs is the time of that first text.
    if (row.phase == FleetRow::Phase::Queued) {
        row.phase = FleetRow::Phase::Starting;
        row.startUs = nowUs;
    }
    row.state = m_text;
    row.lastEventUs = nowUs;
}

void FleetBoard::Watcher::Connected() {
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    // Connected means the connection is up: from here the run waits for an answer.
    slot.row.phase = FleetRow::Phase::AwaitingAnswer;
}

void FleetBoard::Watcher::Device(DeviceAddress, HowFound) {
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    // The device is known once it is found, so the row turns to Connecting.
    slot.row.phase = FleetRow::Phase::Connecting;
}

void FleetBoard::Watcher::Progress(const ProgressSummary& progress) {
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    FleetRow& row = slot.row;
    // The first progress sets the baseline that TransferRate subtracts, so the time spent
    // connecting does not lower the rate.
    if (row.firstBlockUs < 0) {
        row.firstBlockUs = progress.elapsedUs;
        row.firstBlockBytes = progress.acknowledged;
    }
    row.acknowledged = progress.acknowledged;
    row.total = progress.total;
    row.lastBlockUs = progress.elapsedUs;
    // Each acknowledged block resets the silence, so a wait shown on the board counts from the
    // latest block.
    row.lastEventUs = progress.nowUs;
}

void FleetBoard::Watcher::Result(const ResultSummary& result) {
    char reason[384];
    // The description is written before the lock is taken, so the lock is not held while
    // formatting.
    DescribeCause(result.outcome, reason, sizeof reason);
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    FleetRow& row = slot.row;
    row.finished = true;
    row.exitStatus = result.exitStatus;
    // A stop's name replaces the description; the failed block is then added, as in "(block 4)",
    // only for a run that was not stopped.
    row.reason = result.interrupted ? StopName(result.stopped) : reason;
    if (result.outcome.failedBlock != 0 && !result.interrupted) {
        row.reason += " (block " + std::to_string(result.outcome.failedBlock) + ")";
    }
    // HeldBack's own description already names the ledger, so the note is not added twice.
    if (!result.recorded && result.outcome.cause != FailureCause::HeldBack) {
        row.reason += "; the ledger could not record it";
    }
    row.acknowledged = result.outcome.acknowledged;
    row.total = result.outcome.totalBytes;
    row.elapsedUs = result.elapsedMicroseconds;
    row.result = ResultName(result.exitStatus, result.stopped, result.settled);
    row.stage = ResultStage(result);
    row.cause = ResultCause(result);
    row.recorded = result.recorded;
    row.openFailure = result.outcome.cause == FailureCause::CannotOpen
                          ? OpenFailureName(result.outcome.openFailure)
                          : nullptr;
    row.failedBlock = result.outcome.failedBlock;
    row.anyBlockSent = result.outcome.anyBlockSent;
    row.settled = result.settled;
    // Settled outcomes replace every reason above. A NotFound row gets a fixed text; a current or
    // would-update row gets none, unless its record failed.
    if (result.settled == Settled::NotFound) {
        row.reason = "listed, but did not answer the search";
    } else if (result.settled != Settled::Ran) {
        row.reason = result.recorded ? "" : "the ledger could not record it";
    }
}

}  // namespace korvane::cli
