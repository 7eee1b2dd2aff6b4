// Two discoveries in one process, the way two drops on one window run them.
// The first discovery's socket object stays alive during the second, so the
// second gets past its bind only if discovery itself gave the port back.
// Usage: korvane-discover-twice PAUSE_MS (the pause between the two).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "BuildSettings.h"
#include "cli/TextOutput.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "protocol/Discovery.h"

namespace {

using namespace korvane;

// Each text on a line of its own, as the front ends show them.
class LineSink final : public StatusSink {
public:
    void SetStatus(const char16_t* text) override {
        cli::ShownText(text, m_line);
        std::printf("%s\n", m_line.c_str());
        std::fflush(stdout);
    }

private:
    std::string m_line;
};

bool DiscoverAndShow(StatusSink& status, DiscoverySocket& socket, Clock& clock) {
    DeviceAddress found;
    if (!DiscoverDevice(status, socket, clock, kBuildDeviceSettings.mask, found)) return false;
    std::uint8_t bytes[4];
    DeviceAddressBytes(found, bytes);
    std::printf("found %u.%u.%u.%u\n", bytes[0], bytes[1], bytes[2], bytes[3]);
    std::fflush(stdout);  // the status texts go straight to the descriptor
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s PAUSE_MS\n", argv[0]);
        return 64;
    }
    LineSink status;
    posix::PosixDiscoverySocket first;
    posix::PosixDiscoverySocket second;
    posix::PosixClock clock;
    if (!DiscoverAndShow(status, first, clock)) return 2;
    clock.Sleep(std::atol(argv[1]));
    return DiscoverAndShow(status, second, clock) ? 0 : 2;
}
