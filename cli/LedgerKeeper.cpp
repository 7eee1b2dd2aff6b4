#include "cli/LedgerKeeper.h"

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/PersonReport.h"
#include "platform/posix/Neighbours.h"

namespace korvane::cli {

bool DeviceIsCurrent(Ledger& ledger, DeviceAddress address, const std::string& sha256,
                     std::optional<std::string>& mac) {
    mac = posix::NeighbourMac(address);
    std::optional<LedgerEntry> last;
    std::string why;
    if (!ledger.LastEntry(DottedAddress(address), last, why)) {
        PersonLine("ledger: %s", why.c_str());
        return false;  // then it is written, as a device the ledger does not know
    }
    return IsCurrent(last, sha256, mac);
}

LedgerKeeper::LedgerKeeper(Ledger& ledger, FleetBoard& board, std::size_t row, std::string label,
                           std::optional<DeviceAddress> address, std::optional<std::string> mac)
    : m_ledger(ledger), m_board(board), m_row(row), m_address(address) {
    if (!label.empty()) m_entry.label = std::move(label);
    m_entry.mac = std::move(mac);
}

void LedgerKeeper::Image(const ImageSummary& image) {
    m_entry.imageSha256 = image.sha256;
    m_entry.imageBytes = image.facts.length;
}

void LedgerKeeper::Device(DeviceAddress address, HowFound) { m_address = address; }

void LedgerKeeper::Result(const ResultSummary& result) {
    // A device that was not found, a dry run, or a file refused before any
    // device: nothing was done to any device, so there is nothing to remember.
    if (!m_address || m_entry.imageSha256.empty() || result.settled == Settled::NotFound ||
        result.settled == Settled::WouldUpdate) {
        return;
    }
    const RunOutcome& outcome = result.outcome;
    // The run has talked to the device: the kernel knows its link address
    // now, when it is on one of the host's own segments.
    if (result.settled == Settled::Ran) m_entry.mac = posix::NeighbourMac(*m_address);
    if (m_entry.mac) m_board.SetMac(m_row, *m_entry.mac);
    m_entry.device = DottedAddress(*m_address);
    m_entry.result = ResultName(result.exitStatus, result.stopped, result.settled);
    const char* stage = StageName(StageOf(outcome.cause), result.interrupted);
    const char* cause = result.interrupted ? StopName(result.stopped) : CauseName(outcome.cause);
    if (stage) m_entry.stage = stage;
    if (cause) m_entry.cause = cause;
    m_entry.bytesAcknowledged = outcome.acknowledged;
    m_entry.elapsedMs = result.elapsedMicroseconds / 1000;
    std::string why;
    if (!m_ledger.Record(m_entry, why)) PersonLine("ledger: %s", why.c_str());
}

}  // namespace korvane::cli
