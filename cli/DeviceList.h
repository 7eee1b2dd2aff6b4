// The devices a fleet updates, from the command line and from a list file.
#pragma once

#include <string>
#include <vector>

#include "cli/FleetEngine.h"
#include "platform/posix/RunStop.h"

namespace korvane::cli {

// Reads `listPath` ("-": stdin; one address or host name a line, blank lines
// and everything after '#' ignored), adds `names`, resolves each, and
// refuses a device named twice. Returns 0, or the exit status with a reason:
// a usage error (a name AcceptedName refuses among them), or no device found
// for a name that does not resolve. When `stop` is requested before the list
// has been read, returns 0 with no device: the run ends as a stopped one.
int CollectDevices(const std::vector<std::string>& names, const std::string& listPath,
                   std::vector<FleetDevice>& devices, std::string& why,
                   const posix::RunStop* stop = nullptr);

// The allow-list's rule for what a search found: each device of `found` on
// `expected` takes the name written there; those not on it are returned, as
// `found` names them (empty: every one is expected).
std::vector<std::string> Strangers(const std::vector<FleetDevice>& expected,
                                   std::vector<FleetDevice>& found);

// Whether `devices` holds one at `device`'s address.
bool Listed(const std::vector<FleetDevice>& devices, const FleetDevice& device);

}  // namespace korvane::cli
