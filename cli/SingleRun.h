// One update of one device, as the program's only run.
#pragma once

#include <csignal>
#include <netinet/in.h>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Program.h"

namespace korvane::cli {

// `broadcasts`: where the search goes (empty: 255.255.255.255). Returns the
// exit status.
int RunSingle(const Program& program, const CommandLine& line, const char16_t* shownPath,
              const std::vector<in_addr>& broadcasts, const Colours& colours,
              const volatile std::sig_atomic_t& interrupted);

}  // namespace korvane::cli
