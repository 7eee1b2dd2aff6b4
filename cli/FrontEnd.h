// The native front end: the dropped file is the FILE argument, the box is
// stdout, and stderr and the exit status say what a script and a person
// need. Each program's main hands it the program it is.
#pragma once

#include "cli/Program.h"

namespace korvane::cli {

// Parses the arguments and runs what they ask for: a scan, a fleet or a
// single run. Returns the process's exit status.
int RunFrontEnd(const Program& program, int argc, char** argv);

}  // namespace korvane::cli
