// `--ledger`: each device's run recorded as it begins writing the device
// and again when it ends, with the MAC address the kernel learnt while the
// run talked to the device; and `--skip-current`'s question, asked before a
// run connects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/FleetBoard.h"
#include "cli/Ledger.h"
#include "cli/Output.h"
#include "platform/posix/RunStop.h"

namespace korvane::cli {

// A device's link address as the host's neighbour table knows it; none
// when it knows none.
using MacLookup = std::function<std::optional<std::string>(DeviceAddress)>;

// Whether the device at `address` holds the image `sha256` by the ledger:
// `mac` is what `macOf` says of it now.
bool DeviceIsCurrent(Ledger& ledger, DeviceAddress address, const std::string& sha256,
                     std::optional<std::string>& mac, const posix::RunStop& stop, const MacLookup& macOf);

// One device's run. The MAC found goes to the board's row too, for the report.
class LedgerKeeper final : public Output {
public:
    // `address`: the device, when known before the run (a fleet's); `mac`:
    // what was read of it before the run, for a device left alone. Every
    // wait for the ledger ends at `stop`.
    LedgerKeeper(Ledger& ledger, FleetBoard& board, std::size_t row, std::string label,
                 const posix::RunStop& stop, MacLookup macOf,
                 std::optional<DeviceAddress> address = std::nullopt,
                 std::optional<std::string> mac = std::nullopt);
    void Image(const ImageSummary& image) override;
    // A device is written only once the ledger says so first: a run that
    // never ends then leaves a row that no later run takes for a success.
    bool MayConnect(DeviceAddress address) override;
    bool Keep(const ResultSummary& result) override;

private:
    Ledger& m_ledger;
    FleetBoard& m_board;
    std::size_t m_row;
    const posix::RunStop& m_stop;
    MacLookup m_macOf;
    LedgerEntry m_entry;
    std::optional<DeviceAddress> m_address;
    std::optional<std::int64_t> m_begun;  // the row of the run, once it began
};

}  // namespace korvane::cli
