// A plain sleep for the emulator's deliberate pauses; signals wait for the
// next poll, so the pause always runs its full length.
#pragma once

#include <cerrno>
#include <ctime>

namespace korvane::devsim {

inline void PauseMs(int ms) {
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace korvane::devsim
