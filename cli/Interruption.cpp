#include "cli/Interruption.h"

namespace korvane::cli {
namespace {

// A signal handler can reach nothing else.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterruption(int) { g_interrupted = 1; }

}  // namespace

const volatile std::sig_atomic_t& CatchInterruptions() {
    struct sigaction action{};
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking receive must return to see the flag.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return g_interrupted;
}

}  // namespace korvane::cli
