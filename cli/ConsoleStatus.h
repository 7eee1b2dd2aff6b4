// Shows each status text on stdout the moment it is set: replaced in place on
// a terminal, like the window's box; one line per text anywhere else.
// Control characters show as '?'.
#pragma once

#include "update/StatusSink.h"

namespace korvane::cli {

class ConsoleStatus final : public StatusSink {
public:
    explicit ConsoleStatus(int fd);
    void SetStatus(const char16_t* text) override;
    // Ends the line a terminal was left on.
    void Finish();

private:
    int m_fd;
    bool m_terminal;
    bool m_shownAny = false;
    bool m_readerPresent = true;  // false once a write found no one reading
};

}  // namespace korvane::cli
