/*
 * Writes each reported violation as one stderr line and counts it for the exit status.
 */
#include "tools/devsim/Violations.h"

#include <cstdio>

namespace korvane::devsim {

void ViolationLog::Report(const std::string& what) {
    std::fprintf(stderr, "korvane-devsim: violation: %s\n", what.c_str());
    ++m_count;
}

}  // namespace korvane::devsim
