#include "cli/TerminalLine.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "cli/Figures.h"
#include "cli/Terminal.h"
#include "update/UpdateRun.h"

namespace korvane::cli {
namespace {

constexpr std::int64_t kRedrawUs = 100000;  // at most ten redraws a second

void AppendProgressDetails(std::string& line, std::uint32_t acknowledged, std::uint32_t total,
                           double bytesPerSecond) {
    char details[96];
    const unsigned percent = PercentOf(acknowledged, total);
    if (bytesPerSecond <= 0) {
        std::snprintf(details, sizeof details, "  %u%%", percent);
    } else {
        const long left = long((total - acknowledged) / bytesPerSecond + 0.5);
        std::snprintf(details, sizeof details, "  %u%%  %.0f KiB/s  %ld:%02ld left", percent,
                      bytesPerSecond / 1024, left / 60, left % 60);
    }
    line += details;
}

}  // namespace

TerminalLine::TerminalLine(int fd, bool colour)
    : m_out(fd), m_colour(colour), m_ticker(std::chrono::microseconds(kRedrawUs), [this] { Tick(); }) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_line.reserve(PATH_MAX * 4 + 128);
    m_drawn.reserve(PATH_MAX * 4 + 128);
    m_progressText.reserve(64);
}

TerminalLine::~TerminalLine() = default;  // the ticker, last, stops first

void TerminalLine::Tick() {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::int64_t now = m_clock.NowMicroseconds();
    // A progress text held back by the redraw limit, once the limit allows,
    // or a wait that has gone on another second: either is worth a redraw.
    const bool heldBack = !m_progressDrawn && now - m_lastDrawUs >= kRedrawUs;
    const bool waitedLong = m_waiting != Waiting::Nothing && now - m_lastEventUs >= kWaitShownAfterUs &&
                            (now - m_lastEventUs) / 1000000 != m_shownWaitS;
    if (heldBack || waitedLong) DrawLocked(now);
}

void TerminalLine::Text(const char16_t* text, std::int64_t nowUs) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_startUs < 0) m_startUs = nowUs;
    ShownText(text, m_text);
    m_progressLast = false;
    m_progressDrawn = true;
    m_lastEventUs = nowUs;
    DrawLocked(nowUs);
}

void TerminalLine::Connected() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_waiting = Waiting::Answer;
}

void TerminalLine::Device(DeviceAddress, HowFound) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_waiting = Waiting::Connection;
    m_lastEventUs = m_clock.NowMicroseconds();
}

void TerminalLine::Progress(const ProgressSummary& progress) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_firstBlockUs < 0) {
        m_firstBlockUs = progress.elapsedUs;
        m_firstBlockBytes = progress.acknowledged;
    }
    m_startUs = progress.nowUs - progress.elapsedUs;
    // Kept, not converted: most progress texts of a fast update are never drawn.
    m_progressText.assign(progress.text);
    m_acknowledged = progress.acknowledged;
    m_total = progress.total;
    m_progressLast = true;
    m_lastEventUs = progress.nowUs;
    m_waiting = Waiting::Answer;
    m_progressDrawn = false;
    if (m_lastDrawUs < 0 || progress.nowUs - m_lastDrawUs >= kRedrawUs) DrawLocked(progress.nowUs);
}

void TerminalLine::Result(const ResultSummary& result) {
    m_ticker.Stop();
    std::lock_guard<std::mutex> hold(m_lock);
    // The verdict was drawn as it came; in colour it is drawn once more,
    // painted, and the line it stands on ends.
    if (m_colour && result.outcome.lastText != nullptr) {
        ShownText(result.outcome.lastText, m_line);
        m_line.resize(CutToColumns(m_line, TerminalColumns(m_out.fd()) - 1));
        m_drawn.assign("\r\033[K").append(Painted(m_line, VerdictPaint(result), true));
        m_out.Write(m_drawn.data(), m_drawn.size());
        m_drawnAny = true;
    }
    if (m_drawnAny) m_out.Write("\n", 1);
}

void TerminalLine::DrawLocked(std::int64_t nowUs) {
    const std::int64_t waitedUs = nowUs - m_lastEventUs;
    const bool waitedLong = m_waiting != Waiting::Nothing && waitedUs >= kWaitShownAfterUs;
    if (m_progressLast) {
        ShownText(m_progressText.c_str(), m_line);
        // Up to now, not to the last block: the rate falls while nothing arrives.
        const double rate = TransferRate(m_firstBlockBytes, m_firstBlockUs, m_acknowledged, nowUs - m_startUs);
        // While the device keeps the run waiting, the time left means nothing.
        AppendProgressDetails(m_line, m_acknowledged, m_total, waitedLong ? 0 : rate);
    } else {
        m_line = m_text;
    }
    m_shownWaitS = -1;
    if (waitedLong) {
        m_line += "  ";
        m_line += m_waiting == Waiting::Connection ? WaitFigure("connecting", waitedUs, kConnectLimit)
                                                   : WaitFigure("waiting for answer", waitedUs, kReplyLimit);
        m_shownWaitS = waitedUs / 1000000;
    }
    m_drawn.assign("\r\033[K");
    m_drawn.append(m_line, 0, CutToColumns(m_line, TerminalColumns(m_out.fd()) - 1));
    m_out.Write(m_drawn.data(), m_drawn.size());
    m_lastDrawUs = nowUs;
    m_progressDrawn = true;
    m_drawnAny = true;
}

}  // namespace korvane::cli
