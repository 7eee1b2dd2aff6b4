// The emulator's --help: its options, and how to play a dry run with it.
#pragma once

#include <cstdio>

namespace korvane::devsim {

void PrintUsage(std::FILE* to);

}  // namespace korvane::devsim
