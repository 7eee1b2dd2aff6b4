// What a fleet's runs have done so far, one row per device, for the
// terminal's lines and the closing table. Each run writes its own row, the
// display reads them all; a lock per row keeps runs from waiting on each other.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Output.h"

namespace korvane::cli {

struct FleetRow {
    std::string device;
    std::string state;  // the last text other than progress
    std::uint32_t acknowledged = 0;
    std::uint32_t total = 0;
    std::int64_t firstBlockUs = -1;
    std::int64_t lastBlockUs = 0;
    bool finished = false;
    int exitStatus = 0;
    std::string reason;
    std::int64_t elapsedUs = 0;
    // The facts a report keeps, as JSON names them (nullptr: none).
    const char* result = nullptr;
    const char* stage = nullptr;
    const char* cause = nullptr;
    std::uint32_t failedBlock = 0;
    bool anyBlockSent = false;
    Settled settled = Settled::Ran;
    std::string mac;  // empty: not known
};

// How a fleet names a device's result for a person: "updated", "not found", ...
const char* FleetResultName(int exitStatus);
const char* FleetResultName(const FleetRow& row);

class FleetBoard {
public:
    explicit FleetBoard(const std::vector<std::string>& devices);

    std::vector<FleetRow> Rows() const;
    void SetMac(std::size_t row, const std::string& mac);
    // A single run's row is named once its device is found.
    void SetDevice(std::size_t row, const std::string& device);

    // Sees one device's run: give it to that run's session.
    class Watcher final : public Output {
    public:
        Watcher(FleetBoard& board, std::size_t row) : m_board(board), m_row(row) {}
        void Text(const char16_t* text, std::int64_t nowUs) override;
        void Progress(const ProgressSummary& progress) override;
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
