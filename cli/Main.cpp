// The native front end: the dropped file is the FILE argument, the box is
// stdout, and stderr and the exit status say what a script and a person need.
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "BuildSettings.h"
#include "cli/BatchedWriter.h"
#include "cli/CommandLine.h"
#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "cli/Edition.h"
#include "cli/ExitStatus.h"
#include "cli/Fleet.h"
#include "cli/Interruption.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "cli/Session.h"
#include "cli/TextOutput.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/Utf8.h"
#include "update/UpdateRun.h"
#if KORVANE_DISCOVERY_EDITION
#include "cli/CountedDiscovery.h"
#include "cli/Scan.h"
#include "platform/posix/Interfaces.h"
#include "platform/posix/PosixDiscoverySocket.h"
#endif

namespace {

using namespace korvane;
using namespace korvane::cli;

// Too large for a comfortable stack; one allocation for the whole run.
struct Buffers {
    ImageBuffer image;
    MessageBuffer message;
};

}  // namespace

// The exit status comes from one of three paths: a scan or fleet returns its own status early, a
// usage error ends it before any update is built, and otherwise the single device's session
// supplies it after RunUpdate.
int main(int argc, char** argv) {
    // Before anything can open a socket: a closed stdout must not become it.
    if (!posix::OpenMissingStandardDescriptors()) return kExitUsage;
    // A reader that goes away (`| head`) must not end the update half-way;
    // a failed write is noticed where it happens instead.
    std::signal(SIGPIPE, SIG_IGN);

    CommandLine line;
    int exitStatus = kExitSuccess;
    // False means the program ends now, with exitStatus already holding the status to end with.
    if (!ParseCommandLine(argc, argv, line, exitStatus)) return exitStatus;

    // One interruption flag is shared by the sockets, the scan, the fleet and the session, so any
    // wait can end on a signal.
    const volatile std::sig_atomic_t& interrupted = CatchInterruptions();
#if KORVANE_DISCOVERY_EDITION
    std::vector<in_addr> broadcasts;
    std::string whyNot;
    // Without --interface the broadcast list stays empty, which the search takes as the all-ones
    // broadcast address.
    if (!line.interface.empty() &&
        !posix::SelectBroadcastAddresses(line.interface, broadcasts, whyNot)) {
        return UsageError("--interface: " + whyNot);
    }
    // Seconds become milliseconds rounded to the nearest: 1.2345 s gives 1234.5 + 0.5, truncated
    // to 1235.
    const ScanRequest scan{static_cast<int>(line.waitSeconds * 1000 + 0.5), broadcasts, line.json};
    if (line.scan) return RunScan(scan, interrupted);
#endif

    // The name opens as the bytes it is; only what is shown of it is decoded.
    std::vector<char16_t> shownPath(line.file.size() + 1);
    // One UTF-16 unit per byte plus the terminator is enough for valid UTF-8, which never needs
    // more units than it has bytes.
    if (!posix::Utf8ToShownText(line.file.c_str(), shownPath.data(), shownPath.size())) {
        return UsageError("FILE cannot be shown");
    }

    std::string why;
    // A fleet run returns RunFleet's status, so the single-device path below is reached only
    // without a fleet.
    if (line.Fleet()) {
        FleetRequest fleet{line.file, shownPath.data(), {}, line.jobs, line.json, line.quiet};
#if KORVANE_DISCOVERY_EDITION
        if (line.all) {
            std::vector<ScanAnswer> answers;
            // With --all the devices are exactly those that answered the search, each labelled by
            // its dotted address; a failed or empty search ends the run with kExitNoDevice.
            if (!ScanDevices(scan, interrupted, answers, why)) {
                std::fprintf(stderr, "%s: the search failed: %s\n", kProgram, why.c_str());
                return kExitNoDevice;
            }
            if (answers.empty()) {
                std::fprintf(stderr, "%s: no device answered within %.1f s\n", kProgram, line.waitSeconds);
                return kExitNoDevice;
            }
            for (const ScanAnswer& answer : answers) {
                fleet.devices.push_back({DottedAddress(answer.address), answer.address});
            }
        }
#endif
        if (!line.all && !CollectDevices(line.devices, line.devicesFrom, fleet.devices, why)) {
            return UsageError(why);
        }
        return RunFleet(fleet, interrupted);
    }

    // Only the first --device is used by a single run; none leaves the address to be found.
    const std::string device = line.devices.empty() ? "" : line.devices.front();
    DeviceAddress address;
    if (!device.empty() && !ResolveDevice(device.c_str(), address, why)) {
        return UsageError(why);
    }
    // In the Direct edition a run with no device named uses the built-in address, reported as
    // built in.
    if (device.empty() && kEdition == Edition::Direct) address = kBuiltInDeviceAddress;
    FixedAddress fixedAddress(address, device.empty() ? HowFound::BuiltIn : HowFound::Given);
    posix::PosixClock clock;
#if KORVANE_DISCOVERY_EDITION
    posix::PosixDiscoverySocket discoverySocket;
    discoverySocket.StopWhen(&interrupted);
    discoverySocket.BroadcastTo(broadcasts);
    CountedDiscovery discoveredAddress(discoverySocket, kBuildDeviceSettings.mask, clock,
                                       line.oneDevice);
    // With no device named the address is found by the counted discovery search; a named device
    // uses the fixed address.
    AddressStage& addressStage =
        device.empty() ? static_cast<AddressStage&>(discoveredAddress) : fixedAddress;
#else
    AddressStage& addressStage = fixedAddress;
#endif

    // The image and message buffers live on the heap for the whole run.
    const auto buffers = std::make_unique<Buffers>();
    posix::PosixFirmwareFile firmwareFile;
    posix::PosixDeviceSocket deviceSocket;
    deviceSocket.StopWhen(&interrupted);
    UpdatePlatform platform{firmwareFile, deviceSocket, addressStage, clock};

    // Declared before the output so that it is destroyed after the output that was handed it.
    std::optional<BatchedWriter> batched;
    std::unique_ptr<Output> stdoutOutput;
    // JSON wins over --quiet, and --quiet over a terminal; piped plain text uses the batched
    // writer like JSON.
    if (line.json) {
        stdoutOutput = std::make_unique<JsonEvents>(batched.emplace(STDOUT_FILENO), kEdition);
    } else if (line.quiet) {
        stdoutOutput = std::make_unique<VerdictOnly>(STDOUT_FILENO);
    } else if (::isatty(STDOUT_FILENO) == 1) {
        stdoutOutput = std::make_unique<TerminalLine>(STDOUT_FILENO);
    } else {
        stdoutOutput = std::make_unique<TextLines>(batched.emplace(STDOUT_FILENO));
    }
    PersonReport person(STDERR_FILENO);
    // The session tells the stdout output first and the person report second, so each event
    // reaches them in that order.
    Session session(shownPath.data(), buffers->image, clock, interrupted,
                    {stdoutOutput.get(), &person});
    RunUpdate(FirmwarePath{line.file.c_str(), shownPath.data()}, kEdition, kBuildDeviceSettings,
              RunBuffers{buffers->image, buffers->message}, platform, session, session);
    // The status was set when the outcome arrived, after every output had kept and shown the
    // result.
    return session.ExitStatus();
}
