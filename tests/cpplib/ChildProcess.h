// Work done in a forked child, for what must not happen in the test process
// itself: a kill on purpose, another user's rights, a limit of its own.
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::testing {

struct ChildResult {
    int exitStatus = -1;  // -1 when it did not exit by itself
    std::string said;
};

// Runs `work` in a child, which may fill in what it says, and waits for it.
inline ChildResult RunInChild(const std::function<int(std::string& said)>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string said;
        const int status = work(said);
        if (::write(channel[1], said.data(), said.size()) < 0) ::_exit(125);
        ::_exit(status);
    }
    ::close(channel[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) result.said.append(buffer, std::size_t(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

// Root ignores permission bits; nobody does not. Call in a child only.
inline bool BecomeUnprivileged() {
    constexpr uid_t kNobody = 65534;
    return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

}  // namespace korvane::testing
