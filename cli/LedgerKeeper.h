// `--ledger`: each device's run recorded when it ends, with the MAC address
// the kernel learnt while the run talked to the device; and `--skip-current`'s
// question, asked before a run connects.
#pragma once

#include <optional>
#include <string>

#include "cli/FleetBoard.h"
#include "cli/Ledger.h"
#include "cli/Output.h"

namespace korvane::cli {

// Whether the device at `address` holds the image `sha256` by the ledger:
// `mac` is what the neighbour table says of it now (none when it says nothing).
bool DeviceIsCurrent(Ledger& ledger, DeviceAddress address, const std::string& sha256,
                     std::optional<std::string>& mac);

// One device's run. The MAC found goes to the board's row too, for the report.
class LedgerKeeper final : public Output {
public:
    // `address`: the device, when known before the run (a fleet's); `mac`:
    // what was read of it before the run, for a device left alone.
    LedgerKeeper(Ledger& ledger, FleetBoard& board, std::size_t row, std::string label,
                 std::optional<DeviceAddress> address = std::nullopt,
                 std::optional<std::string> mac = std::nullopt);
    void Image(const ImageSummary& image) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Result(const ResultSummary& result) override;

private:
    Ledger& m_ledger;
    FleetBoard& m_board;
    std::size_t m_row;
    LedgerEntry m_entry;
    std::optional<DeviceAddress> m_address;
};

}  // namespace korvane::cli
