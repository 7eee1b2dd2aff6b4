// Where protocol violations go: one line each on stderr, and a count for the
// exit status. Reported from every connection's thread.
#pragma once

#include <atomic>
#include <string>

namespace korvane::devsim {

class ViolationLog {
public:
    void Report(const std::string& what);
    bool Any() const { return m_count.load() > 0; }

private:
    std::atomic<unsigned long> m_count{0};
};

}  // namespace korvane::devsim
