// The product's texts on a terminal: one line replaced in place, cut to its
// width; the progress text with percent, rate and time left. While the run
// waits for the device, the line says so, and how long, and the rate falls.
#pragma once

#include <mutex>
#include <string>

#include "cli/Output.h"
#include "cli/TextOutput.h"
#include "cli/Ticker.h"
#include "platform/posix/PosixClock.h"

namespace korvane::cli {

class TerminalLine final : public Output {
public:
    TerminalLine(int fd, bool colour);
    ~TerminalLine() override;
    void Text(const char16_t* text, std::int64_t nowUs) override;
    void Progress(const ProgressSummary& progress) override;
    void Device(DeviceAddress address, HowFound how) override;
    void Connected() override;
    void Result(const ResultSummary& result) override;

private:
    enum class Waiting { Nothing, Connection, Answer };

    void Tick();
    // The line as it stands at `nowUs`; the lock is held.
    void DrawLocked(std::int64_t nowUs);

    DescriptorWriter m_out;
    bool m_colour;
    posix::PosixClock m_clock;

    std::mutex m_lock;
    std::string m_text;              // the last text other than progress, shown
    std::u16string m_progressText;   // the last progress text, kept to draw later
    bool m_progressLast = false;     // the last text was a progress text
    bool m_progressDrawn = true;
    std::uint32_t m_acknowledged = 0;
    std::uint32_t m_total = 0;
    std::int64_t m_startUs = -1;     // on the clock: when the run started
    std::int64_t m_firstBlockUs = -1;
    std::uint32_t m_firstBlockBytes = 0;
    Waiting m_waiting = Waiting::Nothing;
    std::int64_t m_lastEventUs = 0;
    std::int64_t m_lastDrawUs = -1;
    std::int64_t m_shownWaitS = -1;  // the wait's seconds last drawn
    bool m_drawnAny = false;
    std::string m_line;
    std::string m_drawn;
    Ticker m_ticker;  // last: stopped before anything it draws is gone
};

}  // namespace korvane::cli
