#include "cli/FrontEnd.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>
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
#include "cli/RunReport.h"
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
    if (line.json) WriteRefusedEvent(cause, hosts, fileBytes, exitStatus, line.unattended.label);
    return exitStatus;
}

// Names and resolves devices for `option`. Returns 0, or the exit status
// after saying why: a usage error, or a name that resolves to no device.
// A stop while the list is awaited leaves no device.
int NamedDevices(const Program& program, const std::string& option, const std::vector<std::string>& names,
                 const std::string& listPath, const posix::RunStop& stop, std::vector<FleetDevice>& devices) {
    std::string why;
    const int status = CollectDevices(names, listPath, devices, why, &stop);
    if (status == 0 && devices.empty()) {
        PersonLine("%s: %sthe device list was not read (%s); nothing was sent", program.name, option.c_str(),
                   StopName(stop.Cause()));
    }
    if (status == kExitUsage) return UsageError(program, option + why);
    if (status != 0) PersonLine("%s: %s%s; nothing was sent", program.name, option.c_str(), why.c_str());
    return status;
}

// --expect-devices: every host that answered must be listed; each listed one
// that did not answer is added as not found, after those that did. Those
// found are named as the list names them. Returns 0, or the exit status.
int CheckExpected(const Program& program, const CommandLine& line, const std::vector<FleetDevice>& expected,
                  std::vector<FleetDevice>& found) {
    const std::vector<std::string> strangers = Strangers(expected, found);
    if (!strangers.empty()) {
        std::string names;
        for (const std::string& name : strangers) names += (names.empty() ? "" : ", ") + name;
        PersonLine("%s: refused: %s answered and %s not in %s; nothing was sent to any device",
                   program.name, names.c_str(), strangers.size() == 1 ? "is" : "are",
                   line.unattended.expectDevicesFrom.c_str());
        return Refuse(line, kExitSeveralDevices, "unexpected-device", strangers, 0);
    }
    for (FleetDevice device : expected) {
        if (Listed(found, device)) continue;
        device.settled = Settled::NotFound;
        found.push_back(device);
    }
    return 0;
}

// The devices a search finds: every one with --all, else the first.
// Returns 0 with them (perhaps none), or the exit status.
int SearchedDevices(const Program& program, const CommandLine& line, const ScanRequest& scan,
                    const posix::RunStop& stop, std::vector<FleetDevice>& devices) {
    // The list is read first: a name in it that resolves to nothing ends
    // the run before anything goes out.
    std::vector<FleetDevice> expected;
    if (!line.unattended.expectDevicesFrom.empty()) {
        const int status = NamedDevices(program, "--expect-devices: ", {}, line.unattended.expectDevicesFrom,
                                        stop, expected);
        if (status != 0) return status;
        if (stop.Requested()) return 0;  // no search goes out
    }
    std::vector<ScanAnswer> answers;
    std::string why;
    if (!ScanDevices(scan, stop, answers, why)) {
        PersonLine("%s: the search failed: %s", program.name, why.c_str());
        return kExitNoDevice;
    }
    if (answers.empty()) {
        PersonLine("%s: no device answered within %.1f s %s; %s", program.name, line.search.waitSeconds,
                   scan.where.c_str(), kNobodyAnsweredHint);
    }
    for (const ScanAnswer& answer : answers) {
        devices.push_back({DottedAddress(answer.address), answer.address});
    }
    if (!line.unattended.expectDevicesFrom.empty()) {
        if (const int refused = CheckExpected(program, line, expected, devices)) return refused;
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
    return NamedDevices(program, "", line.devices, line.devicesFrom, stop, devices);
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

// The program and the options a run on other devices keeps: all but
// those that say which devices, or where to search for them.
std::vector<std::string> RerunBase(const Program& program, const CommandLine& line) {
    std::vector<std::string> words{program.name};
    if (line.jobs != CommandLine().jobs) words.push_back("--jobs=" + std::to_string(line.jobs));
    if (line.jsonVolume == JsonVolume::Results) words.push_back("--json=results");
    if (line.jsonVolume == JsonVolume::Events) words.push_back("--json");
    if (line.quiet) words.push_back("--quiet");
    if (line.colour == ColourChoice::Always) words.push_back("--color=always");
    if (line.colour == ColourChoice::Never) words.push_back("--color=never");
    if (!line.expectSha256.empty()) words.push_back("--expect-sha256=" + line.expectSha256);
    const UnattendedOptions& unattended = line.unattended;
    if (unattended.timeoutSeconds > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "--timeout=%g", unattended.timeoutSeconds);
        words.push_back(seconds);
    }
    if (!unattended.reportPath.empty()) words.push_back("--report=" + unattended.reportPath);
    if (!unattended.label.empty()) words.push_back("--label=" + unattended.label);
    if (unattended.dryRun) words.push_back("--dry-run");
    if (unattended.noCut) words.push_back("--no-cut");
    if (!unattended.ledgerPath.empty()) words.push_back("--ledger=" + unattended.ledgerPath);
    if (unattended.skipCurrent) words.push_back("--skip-current");
    return words;
}

int Run(const Program& program, int argc, char** argv) {
    // Before anything can open a socket: a closed stdout must not become it.
    if (!posix::OpenMissingStandardDescriptors()) return kExitUsage;
    // A reader that goes away (`| head`) must not end the update half-way;
    // a failed write is noticed where it happens instead.
    std::signal(SIGPIPE, SIG_IGN);

    CommandLine line;
    int exitStatus = kExitSuccess;
    const bool parsed = ParseCommandLine(program, argc, argv, line, exitStatus);
    // First, so that a run refused from here on (a usage error too) leaves
    // no earlier report to be read as its own.
    if ((parsed || exitStatus == kExitUsage) && line.WritesReport()) {
        std::string why;
        if (!ClearReportPath(line.unattended.reportPath, why)) return UsageError(program, "--report: " + why);
    }
    if (!parsed) return exitStatus;

    if (line.history) return PrintHistory(program, line);

    posix::RunStop stop;
    const CaughtInterruptions caught(stop);
    const TimeLimit limit(stop, line.unattended.timeoutSeconds);
    std::vector<in_addr> broadcasts;
    std::string why;
    if (!limit.Kept(why)) {
        PersonLine("%s: %s; nothing was sent", program.name, why.c_str());
        return Refuse(line, kExitSystem, "no-timer", {}, 0);
    }
    if (!line.search.interface.empty() &&
        !posix::SelectBroadcastAddresses(line.search.interface, broadcasts, why)) {
        return UsageError(program, "--interface: " + why);
    }
    const ScanRequest scan{static_cast<int>(line.search.waitSeconds * 1000 + 0.5), broadcasts, line.json,
                           line.search.Where()};
    if (line.search.scan) return RunScan(scan, stop);

    // The name opens as the bytes it is; only what is shown of it is decoded.
    std::vector<char16_t> shownPath(line.file.size() + 1);
    if (!posix::Utf8ToShownText(line.file.c_str(), shownPath.data(), shownPath.size())) {
        return UsageError(program, "FILE cannot be shown");
    }

    const Colours colours = ChooseColours(line.colour, std::getenv("NO_COLOR"),
                                          ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1);
    if (line.unattended.noCut) {
        if (const int refused = RefuseLongFile(program, line)) return refused;
    }

    // Before anything is sent: a ledger that cannot record is refused. A dry
    // run only reads it, and one not made yet says no device is current.
    std::optional<Ledger> ledger;
    const std::string& ledgerPath = line.unattended.ledgerPath;
    const bool dryRun = line.unattended.dryRun;
    struct stat ledgerFile{};
    if (!ledgerPath.empty() && !(dryRun && ::lstat(ledgerPath.c_str(), &ledgerFile) != 0) &&
        !ledger.emplace().Open(ledgerPath, why, dryRun ? LedgerAccess::Read : LedgerAccess::Record, &stop)) {
        PersonLine("%s: %s; nothing was sent", program.name, why.c_str());
        return Refuse(line, stop.Requested() ? ExitStatusOf(stop.Cause()) : kExitUsage, "ledger", {}, 0);
    }
    Ledger* const records = ledger ? &*ledger : nullptr;

    if (!line.Fleet() && !line.SearchesFirst()) {
        return RunSingle(program, line, shownPath.data(), broadcasts, colours, stop, records);
    }
    FleetRequest fleet{program.edition, line.file, shownPath.data(), {}, line.jobs, line.json,
                       line.quiet, {line.jsonVolume == JsonVolume::Results, line.unattended.label},
                       line.unattended.reportPath, records, line.unattended.skipCurrent, dryRun,
                       std::chrono::system_clock::now(), colours, line.expectSha256, RerunBase(program, line)};
    if (const int refused = FleetDevices(program, line, scan, stop, fleet.devices)) return refused;
    if (line.unattended.dryRun) {
        for (FleetDevice& device : fleet.devices) {
            if (device.settled == Settled::Ran) device.settled = Settled::WouldUpdate;
        }
    }
    return RunFleet(fleet, stop);
}

}  // namespace

int RunFrontEnd(const Program& program, int argc, char** argv) {
    // Under a tight memory limit an allocation fails (the image's buffer
    // first); that is the system's refusal, not a fault to abort on. What
    // was held is released on the way out, each connection closed.
    try {
        return Run(program, argc, argv);
    } catch (const std::bad_alloc&) {
        PersonLine("%s: the system has too little memory for the run", program.name);
        return kExitSystem;
    }
}

}  // namespace korvane::cli
