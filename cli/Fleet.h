// Many devices at once: one run per device, each exactly a single run (its
// own connection, one message and one answer at a time, the same texts and
// limits), side by side, on an image read once and shared read-only.
#pragma once

#include "platform/posix/RunStop.h"
#include <chrono>
#include <string>
#include <vector>

#include "cli/Colour.h"
#include "cli/FleetEngine.h"
#include "cli/Ledger.h"
#include "cli/Output.h"
#include "cli/StdoutView.h"
#include "protocol/DeviceAddress.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

struct FleetRequest {
    Edition edition;
    std::string file;
    const char16_t* shownPath;
    std::vector<FleetDevice> devices;
    int jobs;  // devices updated at once
    bool json;
    bool quiet;
    JsonSettings jsonSettings;
    std::string reportPath;  // empty: none
    Ledger* ledger = nullptr;  // every device's run is recorded there, unless a dry run's
    bool skipCurrent = false;  // a device the ledger says holds the image is left alone
    bool dryRun = false;       // nothing is written: the ledger, if any, is only read
    // When the run began, before any search: the report's start.
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    Colours colours;
    std::string expectSha256;  // empty: any image
    // How to run the program again on other devices: its name and the
    // options that are not about which devices.
    std::vector<std::string> rerun;
};

// The exit status of the worst device: 1 (partial image), then 3 (not
// reached), 2 (not found), 4 (file refused), 73 (not recorded); 130 when
// interrupted.
int RunFleet(const FleetRequest& request, const posix::RunStop& stop);

}  // namespace korvane::cli
