#include "cli/Interruption.h"

namespace korvane::cli {
namespace {

// A signal handler can reach nothing else.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterruption(int signal, siginfo_t* info, void*) {
    // The kernel itself sends SIGINT only for a terminal's interrupt key;
    // any other sender (kill, timeout) is a program, which gets a report.
    const bool secondKeyPress = signal == SIGINT && info->si_code == SI_KERNEL && g_interrupted;
    g_interrupted = 1;
    if (secondKeyPress) {
        struct sigaction standard{};
        standard.sa_handler = SIG_DFL;
        sigaction(SIGINT, &standard, nullptr);
        raise(SIGINT);
    }
}

}  // namespace

const volatile std::sig_atomic_t& CatchInterruptions() {
    struct sigaction action{};
    action.sa_sigaction = OnInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking receive must return to see the flag.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return g_interrupted;
}

}  // namespace korvane::cli
