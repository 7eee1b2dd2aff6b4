#include "cli/TimeLimit.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvane::cli {
namespace {

// The run's stop travels with the timer's signal: nothing process-wide.
void OnTimeUp(int, siginfo_t* info, void*) {
    if (info->si_code != SI_TIMER) return;
    static_cast<posix::RunStop*>(info->si_value.sival_ptr)->Request(posix::StopCause::Timeout);
}

}  // namespace

TimeLimit::TimeLimit(posix::RunStop& stop, double seconds) {
    if (seconds <= 0) return;
    m_asked = true;
    struct sigaction action{};
    action.sa_sigaction = OnTimeUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);

    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    event.sigev_value.sival_ptr = &stop;
    if (timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0) {
        m_error = errno;
        return;
    }
    m_armed = true;
    itimerspec when{};
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    when.it_value.tv_sec = static_cast<time_t>(whole);
    when.it_value.tv_nsec = static_cast<long>(fraction * 1e9);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    if (timer_settime(m_timer, 0, &when, nullptr) != 0) m_error = errno;
}

TimeLimit::~TimeLimit() {
    if (m_armed) timer_delete(m_timer);
    // Ignored, not reset: a signal from the timer may still be on its way,
    // and by default it would end the process.
    if (m_asked) {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &ignore, nullptr);
    }
}

bool TimeLimit::Kept(std::string& why) const {
    if (m_error == 0) return true;
    why = std::string("--timeout cannot be kept: no timer (") + std::strerror(m_error) + ")";
    return false;
}

}  // namespace korvane::cli
