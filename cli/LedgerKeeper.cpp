#include "cli/LedgerKeeper.h"

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/PersonReport.h"

namespace korvane::cli {

bool DeviceIsCurrent(Ledger& ledger, DeviceAddress address, const std::string& sha256,
                     std::optional<std::string>& mac, const posix::RunStop& stop, const MacLookup& macOf) {
    mac = macOf(address);
    std::optional<LedgerEntry> last;
    std::string why;
    if (!ledger.LastEntry(DottedAddress(address), last, why, &stop)) {
        PersonLine("ledger: %s", why.c_str());
        return false;  // then it is written, as a device the ledger does not know
    }
    return IsCurrent(last, sha256, mac);
}

LedgerKeeper::LedgerKeeper(Ledger& ledger, FleetBoard& board, std::size_t row, std::string label,
                           const posix::RunStop& stop, MacLookup macOf, std::optional<DeviceAddress> address,
                           std::optional<std::string> mac)
    : m_ledger(ledger), m_board(board), m_row(row), m_stop(stop), m_macOf(std::move(macOf)), m_address(address) {
    if (!label.empty()) m_entry.label = std::move(label);
    m_entry.mac = std::move(mac);
}

void LedgerKeeper::Image(const ImageSummary& image) {
    m_entry.imageSha256 = image.sha256;
    m_entry.imageBytes = image.facts.length;
}

bool LedgerKeeper::MayConnect(DeviceAddress address) {
    m_address = address;
    m_entry.device = DottedAddress(address);
    std::int64_t id = 0;
    std::string why;
    if (!m_ledger.Begin(m_entry, id, why, &m_stop)) {
        PersonLine("ledger: %s; nothing was sent to %s", why.c_str(), m_entry.device.c_str());
        return false;
    }
    m_begun = id;
    return true;
}

bool LedgerKeeper::Keep(const ResultSummary& result) {
    // A device that was not found, a dry run, or a file refused before any
    // device: nothing was done to any device, so there is nothing to remember.
    if (!m_address || m_entry.imageSha256.empty() || result.settled == Settled::NotFound ||
        result.settled == Settled::WouldUpdate) {
        return true;
    }
    // Held back: its row could not be begun, and the run has said so.
    if (result.settled == Settled::Ran && !m_begun) return false;
    const RunOutcome& outcome = result.outcome;
    // The run has talked to the device: the kernel knows its link address
    // now, when it is on one of the host's own segments.
    if (result.settled == Settled::Ran) m_entry.mac = m_macOf(*m_address);
    if (m_entry.mac) m_board.SetMac(m_row, *m_entry.mac);
    m_entry.device = DottedAddress(*m_address);
    m_entry.result = ResultName(result.exitStatus, result.stopped, result.settled);
    const char* stage = ResultStage(result);
    const char* cause = ResultCause(result);
    if (stage) m_entry.stage = stage;
    if (cause) m_entry.cause = cause;
    m_entry.bytesAcknowledged = outcome.acknowledged;
    m_entry.elapsedMs = result.elapsedMicroseconds / 1000;
    std::string why;
    const bool kept = m_begun ? m_ledger.Finish(*m_begun, m_entry, why, &m_stop)
                              : m_ledger.Record(m_entry, why, &m_stop);
    if (!kept) {
        PersonLine("ledger: %s; %s", why.c_str(),
                   m_begun ? "its row still says the device was being written" : "no row was added");
    }
    return kept;
}

}  // namespace korvane::cli
