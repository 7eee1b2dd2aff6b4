// korvane-devsim: a stand-in for the device, for dry runs and tests.
#include <cstdio>
#include <string>

#include "tools/devsim/Options.h"
#include "tools/devsim/Server.h"

int main(int argc, char** argv) {
    using namespace korvane::devsim;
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
    // Progress lines reach a pipe as they happen, like a terminal's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return Serve(options);
}
