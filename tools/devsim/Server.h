// The emulator's sockets and its one loop: the TCP port (listening, or held
// closed for the refuse fault), the discovery port, and one connection at a
// time.
#pragma once

#include "tools/devsim/Options.h"

namespace korvane::devsim {

enum ExitStatus { kExitClean = 0, kExitViolations = 1, kExitRuntimeError = 2, kExitUsage = 64 };

// Serves until --once is satisfied or SIGINT/SIGTERM; returns the exit status.
int Serve(const Options& options);

}  // namespace korvane::devsim
