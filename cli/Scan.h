// `korvane --scan`: every host that answers the search, listed; and the
// same search for `--all`.
#pragma once

#include "platform/posix/RunStop.h"
#include <netinet/in.h>
#include <string>
#include <vector>

#include "protocol/DeviceAddress.h"

namespace korvane::cli {

struct ScanRequest {
    int waitMs;
    std::vector<in_addr> broadcasts;  // empty: 255.255.255.255
    bool json;
    std::string where;  // where the search goes, as a person says it: "on eth0"
};

// What a person may do when no device answered a search.
constexpr char kNobodyAnsweredHint[] = "check the cable, the interface, or name the device with --device";

struct ScanAnswer {
    DeviceAddress address;
    std::string interface;
    std::size_t bytes;
    long milliseconds;  // after the first search
};

// Every host that answered within the wait, each once, in the order they
// answered; false with a reason when the search could not be sent.
bool ScanDevices(const ScanRequest& request, const posix::RunStop& stop,
                 std::vector<ScanAnswer>& answers, std::string& why);

// Lists them. Returns the exit status: 0 when a device answered, 2 when
// none, 130 when interrupted, 124 when out of time.
int RunScan(const ScanRequest& request, const posix::RunStop& stop);

}  // namespace korvane::cli
