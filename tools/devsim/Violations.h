// Where protocol violations go: one line each on stderr, and a count for the
// exit status.
#pragma once

#include <string>

namespace korvane::devsim {

class ViolationLog {
public:
    void Report(const std::string& what);
    bool Any() const { return m_count > 0; }

private:
    unsigned long m_count = 0;
};

}  // namespace korvane::devsim
