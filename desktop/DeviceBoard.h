// What every row shows, written by the runs' threads and read by the window
// once per frame. Runs report once per block per device; only the latest
// state of each row is kept, so 64 devices cost one redraw per frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::desktop {

struct RowState {
    std::string text;  // the latest status text, UTF-8
    std::string earlierText;  // the one before: after a failure, the failing step's
    std::uint32_t acknowledged = 0;
    std::uint32_t total = 0;
    std::uint32_t firstBlockBytes = 0;  // the bytes of the first block
    std::int64_t firstBlockUs = 0;  // when the first and the latest block were accepted
    std::int64_t lastBlockUs = 0;
    bool finished = false;
    bool failed = false;
};

// "121 KiB/s, 4 s left" once two blocks give a rate. A run that failed
// before its first block shows why there, as the verdict cannot.
std::string RowFigures(const RowState& state);

struct RowChange {
    std::size_t row;
    RowState state;
};

class DeviceBoard {
public:
    // Empties every row, for a new run over `rows` devices.
    void Reset(std::size_t rows);

    void SetText(std::size_t row, std::string text);
    void SetProgress(std::size_t row, std::string text, std::uint32_t acknowledged, std::uint32_t total,
                     std::int64_t nowUs);
    void Finish(std::size_t row, bool failed);

    // The rows changed since the last call, each once, with its latest state.
    std::vector<RowChange> TakeChanges();

private:
    std::mutex m_lock;
    std::vector<RowState> m_rows;
    std::vector<bool> m_changed;
};

}  // namespace korvane::desktop
