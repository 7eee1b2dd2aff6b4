// The native front end: the dropped file is the FILE argument, the box is stdout.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "BuildSettings.h"
#include "cli/ConsoleStatus.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "platform/posix/StandardDescriptors.h"
#include "platform/posix/Utf8.h"
#include "update/UpdateRun.h"
#if KORVANE_DISCOVERY_EDITION
#include "platform/posix/PosixDiscoverySocket.h"
#include "protocol/Discovery.h"
#endif

namespace {

using namespace korvane;

#if KORVANE_DISCOVERY_EDITION
constexpr Edition kEdition = Edition::Discovery;
constexpr const char* kProgram = "korvane";
constexpr const char* kHowFound = "found by a UDP broadcast on the local network";
#else
constexpr Edition kEdition = Edition::Direct;
constexpr const char* kProgram = "korvane-direct";
constexpr const char* kHowFound = "the address this program was built with";
#endif

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitNoVerdict = 2, kExitUsage = 64 };

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--device ADDR] FILE\n"
                 "Writes the firmware image FILE (at most 524288 bytes are sent) into the\n"
                 "device at TCP port %u and shows each step as it happens.\n"
                 "\n"
                 "  --device ADDR  the device's IPv4 address, instead of %s (%s)\n"
                 "  --help         show this text\n"
                 "\n"
                 "Exit status: 0 success, 1 update failed, 2 stopped without a verdict,\n"
                 "64 usage error.\n",
                 kProgram, unsigned{kDevicePort}, kHowFound,
                 kEdition == Edition::Direct ? kFixedDeviceAddress : "discovery");
}

int UsageError(const char* why) {
    std::fprintf(stderr, "%s: %s\n", kProgram, why);
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can open a socket: a closed stdout must not become it.
    if (!posix::OpenMissingStandardDescriptors()) return kExitNoVerdict;
    // A reader that goes away (`| head`) must not end the update half-way;
    // a failed write is noticed where it happens instead.
    std::signal(SIGPIPE, SIG_IGN);

    const char* device = nullptr;
    const char* file = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--help") == 0) {
            PrintUsage(stdout);
            return kExitSuccess;
        } else if (!optionsEnded && std::strcmp(arg, "--device") == 0) {
            if (++i == argc) return UsageError("--device needs an address");
            device = argv[i];
        } else if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            return UsageError("unknown option");
        } else if (file == nullptr) {
            file = arg;
        } else {
            return UsageError("only one FILE can be given");
        }
    }
    if (file == nullptr) return UsageError("no FILE given");

    // The name opens as the bytes it is; only what is shown of it is decoded.
    char16_t shownPath[PATH_MAX];
    if (!posix::Utf8ToShownText(file, shownPath, PATH_MAX)) {
        return UsageError("FILE must be a path shorter than PATH_MAX");
    }

    DeviceAddress address;
    if (device != nullptr && !ParseDeviceAddress(device, address)) {
        return UsageError("--device needs a dotted IPv4 address such as 192.168.0.200");
    }
    if (device == nullptr && kEdition == Edition::Direct &&
        !ParseDeviceAddress(kFixedDeviceAddress, address)) {
        return UsageError("the built-in device address is not valid");
    }
    FixedAddress fixedAddress(address);
#if KORVANE_DISCOVERY_EDITION
    posix::PosixDiscoverySocket discoverySocket;
    DiscoveredAddress discoveredAddress(discoverySocket, kBuildDeviceSettings.mask);
    AddressStage& addressStage =
        device != nullptr ? static_cast<AddressStage&>(fixedAddress) : discoveredAddress;
#else
    AddressStage& addressStage = fixedAddress;
#endif

    // Too large for a comfortable stack; one allocation for the whole run.
    struct Buffers {
        ImageBuffer image;
        MessageBuffer message;
    };
    const auto buffers = std::make_unique<Buffers>();
    posix::PosixFirmwareFile firmwareFile;
    posix::PosixDeviceSocket deviceSocket;
    posix::PosixClock clock;
    UpdatePlatform platform{firmwareFile, deviceSocket, addressStage, clock};
    cli::ConsoleStatus status(STDOUT_FILENO);
    const Verdict verdict = RunUpdate(FirmwarePath{file, shownPath}, kEdition, kBuildDeviceSettings,
                                      RunBuffers{buffers->image, buffers->message}, platform, status);
    status.Finish();

    switch (verdict) {
    case Verdict::Success: return kExitSuccess;
    case Verdict::Failure: return kExitFailure;
    case Verdict::None: break;
    }
    return kExitNoVerdict;
}
