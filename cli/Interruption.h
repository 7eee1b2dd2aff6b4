// SIGINT and SIGTERM end an update at once: they request the run's stop,
// which ends every wait of every device, and each run then closes its
// connection and reports how far it got. A script, a scheduler or timeout(1)
// may signal more than once, and each signal after the first must still
// leave the run to write its report; only a person pressing Ctrl-C a second
// time at a terminal ends the process at once.
#pragma once

#include "platform/posix/RunStop.h"

namespace korvane::cli {

// Installs the handlers, which request `stop`; it must outlive the process's
// use of them.
void CatchInterruptions(posix::RunStop& stop);

}  // namespace korvane::cli
