// What a fleet shows while it runs and after: one row per device, written
// by that device's run and read by whoever draws.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Colour.h"
#include "cli/Output.h"
#include "cli/Terminal.h"

namespace korvane::cli {

struct FleetRow {
    std::string device;   // as shown: "press-right (127.0.0.31)", or the address
    std::string address;  // dotted
    std::string name;     // the host name as written; empty when named by its address
    std::string state;    // the last text other than progress
    // Where the run is: what its next wait is for, while it waits.
    enum class Phase { Queued, Starting, Connecting, AwaitingAnswer } phase = Phase::Queued;
    std::uint32_t acknowledged = 0;
    std::uint32_t total = 0;
    std::uint32_t firstBlockBytes = 0;
    std::int64_t firstBlockUs = -1;  // since the run started, as lastBlockUs
    std::int64_t lastBlockUs = 0;
    std::int64_t startUs = 0;        // on the clock, when the run started
    std::int64_t lastEventUs = 0;    // on the clock, the last text or block
    bool finished = false;
    int exitStatus = 0;
    std::string reason;
    std::int64_t elapsedUs = 0;
    // The facts a report keeps, as JSON names them (nullptr: none).
    const char* result = nullptr;
    const char* stage = nullptr;
    const char* cause = nullptr;
    const char* openFailure = nullptr;  // with cause "cannot-open", when known
    std::uint32_t failedBlock = 0;
    bool anyBlockSent = false;
    Settled settled = Settled::Ran;
    bool recorded = true;  // false: the ledger could not record the run
    std::string mac;  // empty: not known
};

// The colour a device's result is shown in.
Paint ResultPaint(int exitStatus);

// The board's lines at `nowUs` on the clock, for a terminal of `size`: each
// cut to the width, and no more of them than leave the cursor a row. When
// the devices do not fit, those still running come first, then those that
// ended without an update, then those that ended last, then one line counts
// the rest.
std::vector<std::string> BoardLines(const std::vector<FleetRow>& rows, std::int64_t nowUs,
                                    TerminalSize size, bool colour);

// A line of the table after a fleet, and the colour a failed row's lines
// are shown in.
struct TableLine {
    std::string text;
    std::optional<Paint> paint;
};

// The table after a fleet: device, result, bytes, time, reason. Given a
// width (0: none, for a reader that is not a terminal), a reason that does
// not fit goes on in its own column on the lines below.
std::vector<TableLine> TableLines(const std::vector<FleetRow>& rows, int columns);

class FleetBoard {
public:
    // Each device as shown, its address, and its host name as written (or empty).
    FleetBoard(const std::vector<std::string>& shown, const std::vector<std::string>& addresses,
               const std::vector<std::string>& names);

    std::vector<FleetRow> Rows() const;
    void SetMac(std::size_t row, const std::string& mac);
    // A single run's row is named once its device is found.
    void SetDevice(std::size_t row, const std::string& shown, const std::string& address,
                   const std::string& name);

    // Sees one device's run: give it to that run's session.
    class Watcher final : public Output {
    public:
        Watcher(FleetBoard& board, std::size_t row) : m_board(board), m_row(row) {}
        void Text(const char16_t* text, std::int64_t nowUs) override;
        void Progress(const ProgressSummary& progress) override;
        void Device(DeviceAddress address, HowFound how) override;
        void Connected() override;
        void Result(const ResultSummary& result) override;

    private:
        FleetBoard& m_board;
        std::size_t m_row;
        std::string m_text;
    };

private:
    struct Slot {
        std::mutex lock;
        FleetRow row;
    };
    std::vector<std::unique_ptr<Slot>> m_slots;
};

}  // namespace korvane::cli
