// Starting a thread where the process may have no room for one (a low
// address-space or task limit): std::thread says so by throwing, which
// would end the process mid-update. Every thread the front end starts is
// one it can do without, so it is told instead and carries on.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace korvane::cli {

template <typename Body>
bool TryStartThread(std::thread& thread, Body&& body) {
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace korvane::cli
