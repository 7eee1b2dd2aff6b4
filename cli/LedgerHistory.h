// `--history`: the ledger's rows, newest first, for a person or as JSON.
#pragma once

#include "cli/CommandLine.h"
#include "cli/Program.h"

namespace korvane::cli {

// Returns the exit status: 0, or 64 when the ledger cannot be read.
int PrintHistory(const Program& program, const CommandLine& line);

}  // namespace korvane::cli
