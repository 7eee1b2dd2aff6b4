// korvane-devsim: a stand-in for the device, for dry runs and tests.
#include "platform/posix/StandardDescriptors.h"
#include "tools/devsim/Options.h"
#include "tools/devsim/Server.h"

int main(int argc, char** argv) {
    using namespace korvane::devsim;
    // Started with stdin, stdout or stderr closed, the emulator's first
    // sockets would take their numbers, and its reports would go to a client.
    if (!korvane::posix::OpenMissingStandardDescriptors()) return kExitRuntimeError;
    Options options;
    int exitStatus = kExitClean;
    if (!ParseOptions(argc, argv, options, exitStatus)) return exitStatus;
    return Serve(options);
}
