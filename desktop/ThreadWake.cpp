/*
 * Wakes another thread's blocked call with SIGUSR1 and a handler that does nothing. WakeUntilEnded
 * repeats the wake until `ended` is set, so a wake that is lost only delays the stop by one round.
 */
#include "desktop/ThreadWake.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

namespace korvane::desktop {
namespace {

constexpr int kWakeSignal = SIGUSR1;
// Twenty looks of one millisecond each, so while `ended` stays unset a fresh signal goes out about
// every 20 ms.
constexpr int kLooksBeforeWakingAgain = 20;
constexpr auto kLookEvery = std::chrono::milliseconds(1);

}  // namespace

void InstallWakeHandler() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must return
    sigaction(kWakeSignal, &action, nullptr);
}

void Wake(std::thread& thread) { pthread_kill(thread.native_handle(), kWakeSignal); }

void WakeUntilEnded(std::thread& thread, const std::atomic<bool>& ended) {
    while (!ended.load()) {
        Wake(thread);
        for (int look = 0; look < kLooksBeforeWakingAgain && !ended.load(); ++look) {
            std::this_thread::sleep_for(kLookEvery);
        }
    }
}

}  // namespace korvane::desktop
