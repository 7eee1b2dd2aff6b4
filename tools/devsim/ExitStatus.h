// What the emulator's exit status tells a test or a shell.
#pragma once

namespace korvane::devsim {

enum ExitStatus { kExitClean = 0, kExitViolations = 1, kExitRuntimeError = 2, kExitUsage = 64 };

}  // namespace korvane::devsim
