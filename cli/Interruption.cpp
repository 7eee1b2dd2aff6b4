#include "cli/Interruption.h"

#include <csignal>

namespace korvane::cli {
namespace {

// A signal handler can reach nothing else.
posix::RunStop* g_stop = nullptr;

void OnInterruption(int signal, siginfo_t* info, void*) {
    // The kernel itself sends SIGINT only for a terminal's interrupt key;
    // any other sender (kill, timeout) is a program, which gets a report.
    const bool secondKeyPress = signal == SIGINT && info->si_code == SI_KERNEL &&
                                g_stop->Cause() == posix::StopCause::Signal;
    g_stop->Request(posix::StopCause::Signal);
    if (secondKeyPress) {
        struct sigaction standard{};
        standard.sa_handler = SIG_DFL;
        sigaction(SIGINT, &standard, nullptr);
        raise(SIGINT);
    }
}

}  // namespace

CaughtInterruptions::CaughtInterruptions(posix::RunStop& stop) {
    g_stop = &stop;
    struct sigaction action{};
    action.sa_sigaction = OnInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CaughtInterruptions::~CaughtInterruptions() {
    // First, so that no handler runs on a stop that is gone.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGTERM, &ignore, nullptr);
    g_stop = nullptr;
}

}  // namespace korvane::cli
