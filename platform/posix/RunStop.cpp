#include "platform/posix/RunStop.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace korvane::posix {

RunStop::RunStop() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunStop::~RunStop() {
    if (m_fd >= 0) ::close(m_fd);
}

void RunStop::Request(StopCause cause) noexcept {
    int none = 0;
    m_cause.compare_exchange_strong(none, static_cast<int>(cause));
    // Never read back: once readable, the descriptor stays readable.
    const std::uint64_t one = 1;
    if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
}

}  // namespace korvane::posix
