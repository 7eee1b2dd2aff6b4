/*
 * Runs the discovery search for `--scan` and `--all`. ScanDevices sends the search on a discovery
 * socket that ends at the stop, keeps up to kListedHosts answers, and turns each into an address,
 * interface name, size and milliseconds; a failed search gives the text of the step FailureText
 * last heard. RunScan lists the answers on stdout, as aligned columns or JSON events, then puts a
 * one-line summary on stderr and picks the exit status: no device, interrupted, or success.
 */
#include "cli/Scan.h"

#include <cstdio>
#include <net/if.h>
#include <string>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/JsonOutput.h"
#include "cli/PersonReport.h"
#include "cli/TextOutput.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "update/DiscoveredAddress.h"

namespace korvane::cli {
namespace {

// A scan lists at most this many hosts; more are counted only.
constexpr std::size_t kListedHosts = 4096;

// Keeps the text the failing step would have shown, to say why.
class FailureText final : public SearchSteps {
public:
    // Each step overwrites the previous text, so after a failed search the reason is the last step
    // reported.
    void OnSearchStep(SearchStep step, int errorCode) override {
        TextBuffer room;
        ShownText(SearchStepText(step, errorCode, room), m_text);
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

std::string InterfaceName(unsigned index) {
    char name[IF_NAMESIZE] = "";
    // Index 0, or an index the system no longer knows, shows as "?".
    return index != 0 && ::if_indextoname(index, name) != nullptr ? name : "?";
}

}  // namespace

bool ScanDevices(const ScanRequest& request, const posix::RunStop& stop,
                 std::vector<ScanAnswer>& answers, std::string& why) {
    posix::PosixDiscoverySocket socket;
    socket.StopWhen(&stop);
    socket.BroadcastTo(request.broadcasts);
    posix::PosixClock clock;
    // Room for kListedHosts answers; hosts beyond that are counted by SearchAnswers but not
    // listed.
    std::vector<SearchAnswer> room(kListedHosts);
    SearchAnswers found(room.data(), room.size());
    FailureText failure;
    if (!Search(socket, kBuildDeviceSettings.mask, clock, SearchPlan{request.waitMs, request.waitMs},
                failure, found)) {
        why = failure.Text();
        return false;
    }
    // Only the kept answers are copied; microseconds are truncated to milliseconds, so 1999 µs
    // shows as 1 ms.
    for (std::size_t i = 0; i < found.Kept(); ++i) {
        answers.push_back({found[i].address, InterfaceName(found[i].interfaceIndex), found[i].bytes,
                           static_cast<long>(found[i].microseconds / 1000)});
    }
    return true;
}

int RunScan(const ScanRequest& request, const posix::RunStop& stop) {
    std::vector<ScanAnswer> answers;
    std::string why;
    if (!ScanDevices(request, stop, answers, why)) {
        PersonLine("scan failed: %s", why.c_str());
        return kExitNoDevice;
    }
    // An interrupted scan lists nothing, even answers already in, and exits with the stop's
    // status.
    if (stop.Requested()) {
        PersonLine("%s", StopName(stop.Cause()));
        return ExitStatusOf(stop.Cause());
    }

    for (const ScanAnswer& answer : answers) {
        std::string line;
        if (request.json) {
            line = ScanDeviceEvent(answer.address, answer.interface, answer.bytes, answer.milliseconds);
        } else {
            char text[128];
            std::snprintf(text, sizeof text, "%-15s  %-15s  %4zu bytes  %5ld ms",
                          DottedAddress(answer.address).c_str(), answer.interface.c_str(), answer.bytes,
                          answer.milliseconds);
            line = text;
        }
        std::printf("%s\n", line.c_str());
    }
    // The list is flushed before the summary goes to stderr, so on a shared terminal the summary
    // follows the list.
    std::fflush(stdout);
    // The wait is reported in seconds: 2500 ms shows as 2.5 s.
    const double seconds = request.waitMs / 1000.0;
    if (answers.empty()) {
        PersonLine("no device answered within %.1f s %s; %s", seconds, request.where.c_str(),
                   kNobodyAnsweredHint);
        return kExitNoDevice;
    }
    PersonLine("%zu device%s answered within %.1f s", answers.size(),
                 answers.size() == 1 ? "" : "s", seconds);
    return kExitSuccess;
}

}  // namespace korvane::cli
