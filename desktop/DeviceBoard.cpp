/*
 * Keeps the latest state of each device row behind one mutex. The runs' threads write through
 * SetText, SetProgress and Finish, and each marks its row changed. The window's TakeChanges
 * collects the marked rows and clears the marks, so a row written many times between two calls
 * comes out once. RowFigures turns a row's state into its rate and time-left text.
 */
#include "desktop/DeviceBoard.h"

#include <cstdio>

#include "cli/Figures.h"

namespace korvane::desktop {

std::string RowFigures(const RowState& state) {
    // A run that failed before any byte was acknowledged has no rate, so the text before the
    // latest one is shown instead.
    if (state.finished && state.failed && state.acknowledged == 0) return state.earlierText;
    const double bytesPerSecond =
        cli::TransferRate(state.firstBlockBytes, state.firstBlockUs, state.acknowledged, state.lastBlockUs);
    if (bytesPerSecond <= 0) return "";
    char line[64];
    // For 1000 KiB left at 300 KiB/s, the time left is 3.33 s, and adding the half second makes it
    // show as 4 s.
    if (state.finished || state.acknowledged >= state.total) {
        std::snprintf(line, sizeof line, "%.0f KiB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(line, sizeof line, "%.0f KiB/s, %.0f s left", bytesPerSecond / 1024,
                      (state.total - state.acknowledged) / bytesPerSecond + 0.5);
    }
    return line;
}

void DeviceBoard::Reset(std::size_t rows) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Every row starts marked changed, so the first TakeChanges redraws each row and clears what
    // the previous run left in it.
    m_rows.assign(rows, RowState{});
    m_changed.assign(rows, true);
}

void DeviceBoard::SetText(std::size_t row, std::string text) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The replaced text is kept, because RowFigures shows it when a run fails before its first
    // block.
    m_rows[row].earlierText = std::move(m_rows[row].text);
    m_rows[row].text = std::move(text);
    m_changed[row] = true;
}

void DeviceBoard::SetProgress(std::size_t row, std::string text, std::uint32_t acknowledged,
                              std::uint32_t total, std::int64_t nowUs) {
    std::lock_guard<std::mutex> hold(m_lock);
    RowState& state = m_rows[row];
    state.earlierText = std::move(state.text);
    state.text = std::move(text);
    // The baseline is taken again until some bytes are acknowledged, so the rate is measured from
    // the first accepted block onward.
    if (state.acknowledged == 0) {
        state.firstBlockUs = nowUs;
        state.firstBlockBytes = acknowledged;
    }
    state.acknowledged = acknowledged;
    state.total = total;
    state.lastBlockUs = nowUs;
    m_changed[row] = true;
}

void DeviceBoard::Finish(std::size_t row, bool failed) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rows[row].finished = true;
    m_rows[row].failed = failed;
    m_changed[row] = true;
}

std::vector<RowChange> DeviceBoard::TakeChanges() {
    std::vector<RowChange> changes;
    std::lock_guard<std::mutex> hold(m_lock);
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (!m_changed[row]) continue;
        changes.push_back({row, m_rows[row]});
        m_changed[row] = false;
    }
    return changes;
}

}  // namespace korvane::desktop
