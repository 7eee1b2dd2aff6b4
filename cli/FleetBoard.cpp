#include "cli/FleetBoard.h"

#include "cli/ExitStatus.h"
#include "cli/TextOutput.h"
#include "protocol/BlockFrame.h"

namespace korvane::cli {

const char* FleetResultName(int exitStatus) {
    switch (exitStatus) {
    case kExitSuccess: return "updated";
    case kExitPartial: return "failed";
    case kExitUnreached: return "not reached";
    case kExitNoDevice: return "not found";
    case kExitFileRefused: return "file refused";
    case kExitInterrupted: return "interrupted";
    default: return "failed";
    }
}

FleetBoard::FleetBoard(const std::vector<std::string>& devices) {
    for (const std::string& device : devices) {
        auto slot = std::make_unique<Slot>();
        slot->row.device = device;
        slot->row.state = "waiting";
        m_slots.push_back(std::move(slot));
    }
}

std::vector<FleetRow> FleetBoard::Rows() const {
    std::vector<FleetRow> rows;
    for (const auto& slot : m_slots) {
        std::lock_guard<std::mutex> hold(slot->lock);
        rows.push_back(slot->row);
    }
    return rows;
}

void FleetBoard::Watcher::Text(const char16_t* text, std::int64_t) {
    ShownText(text, m_text);
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.row.state = m_text;
}

void FleetBoard::Watcher::Progress(const ProgressSummary& progress) {
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    FleetRow& row = slot.row;
    if (row.firstBlockUs < 0) row.firstBlockUs = progress.elapsedUs;
    row.acknowledged = progress.acknowledged;
    row.total = progress.total;
    row.lastBlockUs = progress.elapsedUs;
}

void FleetBoard::Watcher::Result(const ResultSummary& result) {
    char reason[384];
    DescribeCause(result.outcome, reason, sizeof reason);
    Slot& slot = *m_board.m_slots[m_row];
    std::lock_guard<std::mutex> hold(slot.lock);
    FleetRow& row = slot.row;
    row.finished = true;
    row.exitStatus = result.exitStatus;
    row.reason = result.interrupted ? "interrupted" : reason;
    if (result.outcome.failedBlock != 0 && !result.interrupted) {
        row.reason += " (block " + std::to_string(result.outcome.failedBlock) + ")";
    }
    row.acknowledged = result.outcome.acknowledged;
    row.total = result.outcome.totalBytes;
    row.elapsedUs = result.elapsedMicroseconds;
}

}  // namespace korvane::cli
