// The emulator's sockets and its loop: every device's TCP port (listening,
// or held closed for the refuse fault), the discovery sockets, and the
// connections, each served on a thread of its own.
#pragma once

#include "tools/devsim/ExitStatus.h"
#include "tools/devsim/Options.h"

namespace korvane::devsim {

// Serves until --once is satisfied or SIGINT/SIGTERM; returns the exit status.
int Serve(const Options& options);

}  // namespace korvane::devsim
