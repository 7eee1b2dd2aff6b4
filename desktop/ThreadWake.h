// The posix sockets' waits look at their stop flag whenever they wake, and
// a signal wakes them; these wake another thread's wait, so that a stop set
// from the window's thread takes effect at once. (The stop of unattended
// runs, RunStop, wakes every wait without a signal; it replaces this.)
#pragma once

#include <atomic>
#include <thread>

namespace korvane::desktop {

// Once, before the first thread is woken: the signal's handler does nothing.
void InstallWakeHandler();

void Wake(std::thread& thread);

// Wakes `thread` until `ended` is set. A wake that lands between a wait's
// look at the flag and its poll is lost; the next one is not.
void WakeUntilEnded(std::thread& thread, const std::atomic<bool>& ended);

}  // namespace korvane::desktop
