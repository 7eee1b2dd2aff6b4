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
    case kExitTimedOut: return "timed out";
    default: return "failed";
    }
}

const char* FleetResultName(const FleetRow& row) {
    switch (row.settled) {
    case Settled::Current: return "current";
    case Settled::WouldUpdate: return "would update";
    case Settled::NotFound: return "not found";
    case Settled::Ran: break;
    }
    return FleetResultName(row.exitStatus);
}

void FleetBoard::SetMac(std::size_t row, const std::string& mac) {
    Slot& slot = *m_slots[row];
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.row.mac = mac;
}

void FleetBoard::SetDevice(std::size_t row, const std::string& device) {
    Slot& slot = *m_slots[row];
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.row.device = device;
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
    row.reason = result.interrupted ? StopName(result.stopped) : reason;
    if (result.outcome.failedBlock != 0 && !result.interrupted) {
        row.reason += " (block " + std::to_string(result.outcome.failedBlock) + ")";
    }
    row.acknowledged = result.outcome.acknowledged;
    row.total = result.outcome.totalBytes;
    row.elapsedUs = result.elapsedMicroseconds;
    row.result = ResultName(result.exitStatus, result.stopped, result.settled);
    row.stage = StageName(StageOf(result.outcome.cause), result.interrupted);
    row.cause = result.interrupted ? StopName(result.stopped) : CauseName(result.outcome.cause);
    row.failedBlock = result.outcome.failedBlock;
    row.anyBlockSent = result.outcome.anyBlockSent;
    row.settled = result.settled;
    if (result.settled != Settled::Ran) row.reason = "";
}

}  // namespace korvane::cli
