/*
 * Prints the ledger's rows for `--history`, newest first, as one JSON event or one aligned text
 * line per row, optionally limited to one device. It checks the device argument first, then opens
 * the ledger read-only, reads History and prints every row.
 */
#include "cli/LedgerHistory.h"

#include <cstdio>

#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/Ledger.h"
#include "cli/PersonReport.h"

namespace korvane::cli {

int PrintHistory(const Program& program, const CommandLine& line) {
    std::optional<std::string> device;
    std::string why;
    if (line.devices.size() > 1) return UsageError(program, "--history takes one --device at most");
    if (!line.devices.empty()) {
        DeviceAddress address;
        if (!ResolveDevice(line.devices.front().c_str(), address, why)) return UsageError(program, why);
        // Stored dotted, the form the ledger records in its device column, so a name and its
        // address select the same rows.
        device = DottedAddress(address);
    }
    Ledger ledger;
    std::vector<LedgerEntry> rows;
    // Read as it is: a mistyped path is not made into a new ledger, and one
    // this user may not write (another's, on a read-only mount) is read.
    if (!ledger.Open(line.unattended.ledgerPath, why, LedgerAccess::Read) || !ledger.History(device, rows, why)) {
        PersonLine("%s: %s", program.name, why.c_str());
        // Failing to open or read the ledger shares the usage exit status with a bad argument.
        return kExitUsage;
    }
    // A missing MAC, cause or label prints as "-", so every text line keeps its column count.
    const auto orDash = [](const std::optional<std::string>& text) { return text ? text->c_str() : "-"; };
    for (const LedgerEntry& row : rows) {
        if (line.json) {
            std::printf("%s\n", HistoryEvent(row).c_str());
        } else {
            // `%.12s` shows only the first 12 of the hash's 64 digits; elapsedMs 12500 prints as "
            // 12.5s".
            std::printf("%s  %-15s  %-17s  %-12s  %7llu  %6.1fs  %.12s  %s  %s\n", row.timeUtc.c_str(),
                        row.device.c_str(), orDash(row.mac), row.result.c_str(),
                        static_cast<unsigned long long>(row.bytesAcknowledged), row.elapsedMs / 1000.0,
                        row.imageSha256.c_str(), orDash(row.cause), orDash(row.label));
        }
    }
    std::fflush(stdout);
    return kExitSuccess;
}

}  // namespace korvane::cli
