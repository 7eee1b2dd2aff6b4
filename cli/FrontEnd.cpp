#include "cli/FrontEnd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Fleet.h"
#include "cli/Interruption.h"
#include "cli/PersonReport.h"
#include "cli/Scan.h"
#include "cli/SingleRun.h"
#include "platform/posix/Interfaces.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

// The devices of a fleet: those named, or with --all those a scan lists.
// Returns 0 with them, or the exit status.
int FleetDevices(const Program& program, const CommandLine& line, const ScanRequest& scan,
                 const volatile std::sig_atomic_t& interrupted, std::vector<FleetDevice>& devices) {
    std::string why;
    if (!line.search.all) {
        const int status = CollectDevices(line.devices, line.devicesFrom, devices, why);
        if (status == kExitUsage) return UsageError(program, why);
        if (status != 0) PersonLine("%s: %s; nothing was sent", program.name, why.c_str());
        return status;
    }
    std::vector<ScanAnswer> answers;
    if (!ScanDevices(scan, interrupted, answers, why)) {
        PersonLine("%s: the search failed: %s", program.name, why.c_str());
        return kExitNoDevice;
    }
    if (answers.empty()) {
        PersonLine("%s: no device answered within %.1f s %s; %s", program.name, line.search.waitSeconds,
                   scan.where.c_str(), kNobodyAnsweredHint);
        return kExitNoDevice;
    }
    for (const ScanAnswer& answer : answers) {
        devices.push_back({DottedAddress(answer.address), answer.address});
    }
    return 0;
}

// The program and the options a run on other devices keeps: all but
// those that say which devices.
std::vector<std::string> RerunBase(const Program& program, const CommandLine& line) {
    std::vector<std::string> words{program.name};
    if (line.jobs != CommandLine().jobs) words.push_back("--jobs=" + std::to_string(line.jobs));
    if (line.json) words.push_back("--json");
    if (line.quiet) words.push_back("--quiet");
    if (line.colour == ColourChoice::Always) words.push_back("--color=always");
    if (line.colour == ColourChoice::Never) words.push_back("--color=never");
    if (!line.expectSha256.empty()) words.push_back("--expect-sha256=" + line.expectSha256);
    return words;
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

    const volatile std::sig_atomic_t& interrupted = CatchInterruptions();
    std::vector<in_addr> broadcasts;
    std::string why;
    if (!line.search.interface.empty() &&
        !posix::SelectBroadcastAddresses(line.search.interface, broadcasts, why)) {
        return UsageError(program, "--interface: " + why);
    }
    const ScanRequest scan{static_cast<int>(line.search.waitSeconds * 1000 + 0.5), broadcasts, line.json,
                           line.search.Where()};
    if (line.search.scan) return RunScan(scan, interrupted);

    // The name opens as the bytes it is; only what is shown of it is decoded.
    std::vector<char16_t> shownPath(line.file.size() + 1);
    if (!posix::Utf8ToShownText(line.file.c_str(), shownPath.data(), shownPath.size())) {
        return UsageError(program, "FILE cannot be shown");
    }

    const Colours colours = ChooseColours(line.colour, std::getenv("NO_COLOR"),
                                          ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1);
    if (!line.Fleet()) return RunSingle(program, line, shownPath.data(), broadcasts, colours, interrupted);
    FleetRequest fleet{program.edition, line.file,     shownPath.data(),  {},
                       line.jobs,       line.json,     line.quiet,        colours,
                       line.expectSha256, RerunBase(program, line)};
    if (const int refused = FleetDevices(program, line, scan, interrupted, fleet.devices)) {
        return refused;
    }
    return RunFleet(fleet, interrupted);
}

}  // namespace korvane::cli
