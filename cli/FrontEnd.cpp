#include "cli/FrontEnd.h"

#include <algorithm>
#include <optional>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BuildSettings.h"
#include "cli/CommandLine.h"
#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Fleet.h"
#include "cli/Interruption.h"
#include "cli/JsonOutput.h"
#include "cli/Ledger.h"
#include "cli/LedgerHistory.h"
#include "cli/PersonReport.h"
#include "cli/Scan.h"
#include "cli/SingleRun.h"
#include "cli/TimeLimit.h"
#include "platform/posix/Interfaces.h"
#include "platform/posix/RunStop.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

// Says on stderr, and in JSON when asked, why nothing was written to any
// device; returns `exitStatus`.
int Refuse(const CommandLine& line, int exitStatus, const char* cause,
           const std::vector<std::string>& hosts, std::uint64_t fileBytes) {
    if (line.json) {
        std::printf("%s\n", RefusedEvent(cause, hosts, fileBytes, exitStatus, line.unattended.label).c_str());
        std::fflush(stdout);
    }
    return exitStatus;
}

// --expect-devices: every host that answered must be listed; each listed one
// that did not answer is added as not found, after those that did. Returns
// 0, or the exit status.
int CheckExpected(const Program& program, const CommandLine& line, std::vector<FleetDevice>& found) {
    std::vector<FleetDevice> expected;
    std::string why;
    if (!CollectDevices({}, line.unattended.expectDevicesFrom, expected, why)) {
        return UsageError(program, "--expect-devices: " + why);
    }
    const auto listed = [](const std::vector<FleetDevice>& list, const FleetDevice& device) {
        return std::any_of(list.begin(), list.end(), [&](const FleetDevice& other) {
            return other.address.networkOrder == device.address.networkOrder;
        });
    };
    std::vector<std::string> strangers;
    for (const FleetDevice& device : found) {
        if (!listed(expected, device)) strangers.push_back(device.name);
    }
    if (!strangers.empty()) {
        std::string names;
        for (const std::string& name : strangers) names += (names.empty() ? "" : ", ") + name;
        PersonLine("%s: refused: %s answered and %s not in %s; nothing was sent to any device",
                   program.name, names.c_str(), strangers.size() == 1 ? "is" : "are",
                   line.unattended.expectDevicesFrom.c_str());
        return Refuse(line, kExitSeveralDevices, "unexpected-device", strangers, 0);
    }
    for (FleetDevice& device : expected) {
        if (listed(found, device)) continue;
        device.settled = Settled::NotFound;
        found.push_back(device);
    }
    return 0;
}

// The devices a search finds: every one with --all, else the first.
// Returns 0 with them (perhaps none), or the exit status.
int SearchedDevices(const Program& program, const CommandLine& line, const ScanRequest& scan,
                    const posix::RunStop& stop, std::vector<FleetDevice>& devices) {
    std::vector<ScanAnswer> answers;
    std::string why;
    if (!ScanDevices(scan, stop, answers, why)) {
        PersonLine("%s: the search failed: %s", program.name, why.c_str());
        return kExitNoDevice;
    }
    if (answers.empty()) {
        PersonLine("%s: no device answered within %.1f s", program.name, line.search.waitSeconds);
    }
    for (const ScanAnswer& answer : answers) {
        devices.push_back({DottedAddress(answer.address), answer.address});
    }
    if (!line.unattended.expectDevicesFrom.empty()) {
        if (const int refused = CheckExpected(program, line, devices)) return refused;
    }
    // Without --all, the first that answered, as a single run takes it; the
    // list was only what may answer.
    if (!line.search.all && devices.size() > 1) devices.resize(1);
    if (!devices.empty() && devices.front().settled == Settled::NotFound) devices.clear();
    return 0;
}

// The devices of a fleet, or of a dry run: those named, the built-in one, or
// those a search finds. Returns 0 with them, or the exit status.
int FleetDevices(const Program& program, const CommandLine& line, const ScanRequest& scan,
                 const posix::RunStop& stop, std::vector<FleetDevice>& devices) {
    if (line.search.all || (program.edition == Edition::Discovery && line.devices.empty() &&
                            line.devicesFrom.empty())) {
        return SearchedDevices(program, line, scan, stop, devices);
    }
    if (line.devices.empty() && line.devicesFrom.empty()) {
        devices.push_back({DottedAddress(kBuiltInDeviceAddress), kBuiltInDeviceAddress});
        return 0;
    }
    std::string why;
    return CollectDevices(line.devices, line.devicesFrom, devices, why) ? 0 : UsageError(program, why);
}

// --no-cut: a file longer than the device takes is refused before any run.
int RefuseLongFile(const Program& program, const CommandLine& line) {
    struct stat facts{};
    if (::stat(line.file.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        static_cast<std::uint64_t>(facts.st_size) <= kMaxImageBytes) {
        return 0;  // whatever else is wrong with it, the run says
    }
    PersonLine("%s: refused: the file has %lld bytes, more than the %u the device takes (--no-cut); "
               "nothing was sent", program.name, static_cast<long long>(facts.st_size), kMaxImageBytes);
    return Refuse(line, kExitFileRefused, "too-long", {}, static_cast<std::uint64_t>(facts.st_size));
}

}  // namespace

int RunFrontEnd(const Program& program, int argc, char** argv) {
    // Before anything can open a socket: a closed stdout must not become it.
    if (!posix::OpenMissingStandardDescriptors()) return kExitUsage;
    // A reader that goes away (`| head`) must not end the update half-way;
    // a failed write is noticed where it happens instead.
    std::signal(SIGPIPE, SIG_IGN);

    CommandLine line;
    int exitStatus = kExitSuccess;
    if (!ParseCommandLine(program, argc, argv, line, exitStatus)) return exitStatus;

    if (line.history) return PrintHistory(program, line);

    posix::RunStop stop;
    CatchInterruptions(stop);
    const TimeLimit limit(stop, line.unattended.timeoutSeconds);
    std::vector<in_addr> broadcasts;
    std::string why;
    if (!line.search.interface.empty() &&
        !posix::SelectBroadcastAddresses(line.search.interface, broadcasts, why)) {
        return UsageError(program, "--interface: " + why);
    }
    const ScanRequest scan{static_cast<int>(line.search.waitSeconds * 1000 + 0.5), broadcasts,
                           line.json};
    if (line.search.scan) return RunScan(scan, stop);

    // The name opens as the bytes it is; only what is shown of it is decoded.
    std::vector<char16_t> shownPath(line.file.size() + 1);
    if (!posix::Utf8ToShownText(line.file.c_str(), shownPath.data(), shownPath.size())) {
        return UsageError(program, "FILE cannot be shown");
    }
    if (line.unattended.noCut) {
        if (const int refused = RefuseLongFile(program, line)) return refused;
    }

    // Before anything is sent: a ledger that cannot record is refused.
    std::optional<Ledger> ledger;
    if (!line.unattended.ledgerPath.empty() && !ledger.emplace().Open(line.unattended.ledgerPath, why)) {
        PersonLine("%s: %s; nothing was sent", program.name, why.c_str());
        return Refuse(line, kExitUsage, "ledger", {}, 0);
    }
    Ledger* const records = ledger ? &*ledger : nullptr;

    if (!line.Fleet() && !line.SearchesFirst()) {
        return RunSingle(program, line, shownPath.data(), broadcasts, stop, records);
    }
    FleetRequest fleet{program.edition, line.file, shownPath.data(), {}, line.jobs, line.json,
                       line.quiet, {line.jsonVolume == JsonVolume::Results, line.unattended.label},
                       line.unattended.reportPath, records, line.unattended.skipCurrent};
    if (const int refused = FleetDevices(program, line, scan, stop, fleet.devices)) return refused;
    if (line.unattended.dryRun) {
        for (FleetDevice& device : fleet.devices) {
            if (device.settled == Settled::Ran) device.settled = Settled::WouldUpdate;
        }
    }
    return RunFleet(fleet, stop);
}

}  // namespace korvane::cli
