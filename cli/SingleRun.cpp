#include "cli/SingleRun.h"

#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/PersonReport.h"
#include "cli/Session.h"
#include "cli/Sha256.h"
#include "cli/StdoutView.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "update/DiscoveredAddress.h"

namespace korvane::cli {
namespace {

// Without --one-device the socket stays open 10 ms more, the length of the
// pause that follows discovery, so that answers a moment apart are counted.
constexpr long kOthersListenMs = 10;
constexpr long kOneDeviceListenMs = 500;

// Too large for a comfortable stack; one allocation for the whole run.
struct Buffers {
    ImageBuffer image;
    MessageBuffer message;
};

}  // namespace

int RunSingle(const Program& program, const CommandLine& line, const char16_t* shownPath,
              const std::vector<in_addr>& broadcasts, const Colours& colours,
              const volatile std::sig_atomic_t& interrupted) {
    const std::string device = line.devices.empty() ? "" : line.devices.front();
    DeviceAddress address;
    std::string why;
    // A name that does not resolve names no device that can be found.
    if (!device.empty() && !ResolveDevice(device.c_str(), address, why)) {
        PaintedPersonLine(Paint::Bad, colours.onStderr, "%s: %s; nothing was sent", program.name, why.c_str());
        return kExitNoDevice;
    }
    if (device.empty() && program.edition == Edition::Direct) address = kBuiltInDeviceAddress;
    FixedAddress fixedAddress(address, device.empty() ? HowFound::BuiltIn : HowFound::Given);
    posix::PosixClock clock;
    // Opened only by a search.
    posix::PosixDiscoverySocket discoverySocket;
    discoverySocket.StopWhen(&interrupted);
    discoverySocket.BroadcastTo(broadcasts);
    std::optional<DiscoveredAddress> discovered;
    if (device.empty() && program.edition == Edition::Discovery) {
        // The first answer, as in the window, but never one of several
        // without saying so; and, when told, never one of several at all.
        discovered.emplace(discoverySocket, kBuildDeviceSettings.mask, clock,
                           line.search.oneDevice ? kOneDeviceListenMs : kOthersListenMs,
                           line.search.oneDevice ? DiscoveredAddress::Choice::OnlyAnswer
                                                 : DiscoveredAddress::Choice::FirstAnswer);
    }
    AddressStage& addressStage = discovered ? static_cast<AddressStage&>(*discovered) : fixedAddress;

    const auto buffers = std::make_unique<Buffers>();
    posix::PosixFirmwareFile firmwareFile;
    posix::PosixDeviceSocket deviceSocket;
    deviceSocket.StopWhen(&interrupted);
    UpdatePlatform platform{firmwareFile, deviceSocket, addressStage, clock};

    const std::string writtenName = device.empty() ? "" : WrittenName(device, address);

    // With a digest to match, the image is read and checked before anything
    // goes out, and the run sends exactly the bytes that were checked.
    std::optional<SharedImage> checked;
    char sha256[65] = "";
    if (!line.expectSha256.empty()) {
        ImageFacts facts{0, 0, false};
        if (ReadImageFile(firmwareFile, line.file.c_str(), buffers->image, facts) == FailureCause::None) {
            Sha256Hex(buffers->image, facts.length, sha256);
            if (line.expectSha256 != sha256) {
                RefuseUnexpectedImage(line.expectSha256, sha256, colours.onStderr);
                return kExitFileRefused;
            }
            checked = SharedImage{buffers->image, facts};
        }
    }

    const StdoutView view = ChooseStdoutView(line.json, line.quiet);
    std::optional<BatchedWriter> batched;
    if (Batched(view)) batched.emplace(STDOUT_FILENO);
    const std::unique_ptr<Output> shown = MakeStdoutOutput(
        view, program.edition, batched ? &*batched : nullptr, colours.onStdout, nullptr, writtenName);
    PersonReport person(colours.onStderr, writtenName, line.search.Where());
    Session session(shownPath, buffers->image, clock, interrupted, {shown.get(), &person},
                    checked ? sha256 : nullptr);
    if (checked) {
        RunUpdate(shownPath, *checked, program.edition, kBuildDeviceSettings, buffers->message, platform,
                  session);
    } else {
        RunUpdate(FirmwarePath{line.file.c_str(), shownPath}, program.edition, kBuildDeviceSettings,
                  RunBuffers{buffers->image, buffers->message}, platform, session);
    }
    return session.ExitStatus();
}

}  // namespace korvane::cli
