// SIGINT and SIGTERM end an update at once: they request the run's stop,
// which ends every wait of every device, and each run then closes its
// connection and reports how far it got. A script, a scheduler or timeout(1)
// may signal more than once, and each signal after the first must still
// leave the run to write its report; only a person pressing Ctrl-C a second
// time at a terminal ends the process at once.
#pragma once

#include "platform/posix/RunStop.h"

namespace korvane::cli {

// While it lives, the handlers request `stop`. Once the run is over, a
// signal that comes late is ignored: the process is on its way out with
// its report written and its status known.
class CaughtInterruptions {
public:
    explicit CaughtInterruptions(posix::RunStop& stop);
    CaughtInterruptions(const CaughtInterruptions&) = delete;
    CaughtInterruptions& operator=(const CaughtInterruptions&) = delete;
    ~CaughtInterruptions();
};

}  // namespace korvane::cli
