// korvane-devsim: a stand-in for the device, for dry runs and tests.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "tools/devsim/Options.h"
#include "tools/devsim/Server.h"
#include "tools/devsim/Usage.h"

namespace {

// Started with stdin, stdout or stderr closed, the emulator's first sockets
// would take their numbers, and its reports would go to a client. /dev/null
// holds each closed one; false when even that cannot be opened.
bool HoldStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane::devsim;
    if (!HoldStandardDescriptors()) return kExitRuntimeError;
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help:
        PrintUsage(stdout);
        return kExitClean;
    case ParseOutcome::UsageError:
        std::fprintf(stderr, "korvane-devsim: %s\n", error.c_str());
        PrintUsage(stderr);
        return kExitUsage;
    case ParseOutcome::Run:
        break;
    }
    return Serve(options);
}
