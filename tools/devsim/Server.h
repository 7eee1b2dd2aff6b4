// The emulator's sockets and its loop: every device's TCP port (listening,
// or held closed for the refuse fault), the discovery sockets, and the
// connections, each served on a thread of its own.
#pragma once

#include "tools/devsim/Options.h"

namespace korvane::devsim {

enum ExitStatus { kExitClean = 0, kExitViolations = 1, kExitRuntimeError = 2, kExitUsage = 64 };

// Serves until --once is satisfied or SIGINT/SIGTERM; returns the exit status.
int Serve(const Options& options);

}  // namespace korvane::devsim
