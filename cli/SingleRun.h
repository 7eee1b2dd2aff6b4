// One update of one device, as the program's only run.
#pragma once

#include "platform/posix/RunStop.h"
#include <netinet/in.h>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Ledger.h"
#include "cli/Program.h"

namespace korvane::cli {

// `broadcasts`: where the search goes (empty: 255.255.255.255); `ledger`,
// when given, records the run. Returns the exit status.
int RunSingle(const Program& program, const CommandLine& line, const char16_t* shownPath,
              const std::vector<in_addr>& broadcasts, const Colours& colours, const posix::RunStop& stop,
              Ledger* ledger);

}  // namespace korvane::cli
