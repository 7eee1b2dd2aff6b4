#include "cli/Scan.h"

#include <cstdio>
#include <net/if.h>
#include <string>
#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/TextOutput.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "protocol/Discovery.h"
#include "update/StatusText.h"

namespace korvane::cli {
namespace {

// Keeps the last text discovery would have shown, to say why it failed.
class LastText final : public StatusSink {
public:
    void SetStatus(const char16_t* text) override { ShownText(text, m_text); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

std::string InterfaceName(unsigned index) {
    char name[IF_NAMESIZE] = "";
    return index != 0 && ::if_indextoname(index, name) != nullptr ? name : "?";
}

}  // namespace

bool ScanDevices(const ScanRequest& request, const volatile std::sig_atomic_t& interrupted,
                 std::vector<ScanAnswer>& answers, std::string& why) {
    posix::PosixDiscoverySocket socket;
    socket.StopWhen(&interrupted);
    socket.BroadcastTo(request.broadcasts);
    posix::PosixClock clock;

    const std::int64_t start = clock.NowMicroseconds();
    LastText failure;
    if (!SendSearches(failure, socket, kBuildDeviceSettings.mask)) {
        why = failure.Text();
        return false;
    }
    const std::int64_t end = start + std::int64_t{request.waitMs} * 1000;
    TakeAnswersUntil(socket, clock, end, [&](DeviceAddress sender) {
        for (const ScanAnswer& seen : answers) {
            if (seen.address.networkOrder == sender.networkOrder) return;  // a host counts once
        }
        answers.push_back({sender, InterfaceName(socket.LastInterface()), socket.LastLength(),
                           static_cast<long>((clock.NowMicroseconds() - start) / 1000)});
    });
    socket.Close();
    return true;
}

int RunScan(const ScanRequest& request, const volatile std::sig_atomic_t& interrupted) {
    std::vector<ScanAnswer> answers;
    std::string why;
    if (!ScanDevices(request, interrupted, answers, why)) {
        std::fprintf(stderr, "scan failed: %s\n", why.c_str());
        return kExitNoDevice;
    }
    if (interrupted) {
        std::fprintf(stderr, "interrupted\n");
        return kExitInterrupted;
    }

    for (const ScanAnswer& answer : answers) {
        std::string line;
        if (request.json) {
            line = nlohmann::ordered_json{{"event", "device"},
                                          {"address", DottedAddress(answer.address)},
                                          {"interface", answer.interface},
                                          {"answer_bytes", answer.bytes},
                                          {"ms", answer.milliseconds}}
                       .dump();
        } else {
            char text[128];
            std::snprintf(text, sizeof text, "%-15s  %-15s  %4zu bytes  %5ld ms",
                          DottedAddress(answer.address).c_str(), answer.interface.c_str(), answer.bytes,
                          answer.milliseconds);
            line = text;
        }
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    const double seconds = request.waitMs / 1000.0;
    if (answers.empty()) {
        std::fprintf(stderr, "no device answered within %.1f s\n", seconds);
        return kExitNoDevice;
    }
    std::fprintf(stderr, "%zu device%s answered within %.1f s\n", answers.size(),
                 answers.size() == 1 ? "" : "s", seconds);
    return kExitSuccess;
}

}  // namespace korvane::cli
