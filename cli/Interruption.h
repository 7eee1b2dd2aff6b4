// SIGINT and SIGTERM end an update at once: the flag stops every wait of the
// sockets, and the run then closes its connection and reports how far it got.
#pragma once

#include <csignal>

namespace korvane::cli {

// Installs the handlers (a second signal ends the process the usual way) and
// returns the flag they set.
const volatile std::sig_atomic_t& CatchInterruptions();

}  // namespace korvane::cli
