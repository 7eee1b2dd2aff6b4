// SIGINT and SIGTERM end an update at once: the flag stops every wait of the
// sockets, and the run then closes its connection and reports how far it got.
// A script, a scheduler or timeout(1) may signal more than once, and each
// signal after the first must still leave the run to write its report; only
// a person pressing Ctrl-C a second time at a terminal ends the process at once.
#pragma once

#include <csignal>

namespace korvane::cli {

// Installs the handlers and returns the flag they set.
const volatile std::sig_atomic_t& CatchInterruptions();

}  // namespace korvane::cli
