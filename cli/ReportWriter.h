// A single run's `--report`, written as its result arrives: before the
// outputs that show the result, so that stderr still ends with the summary.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/FleetBoard.h"
#include "cli/Output.h"

namespace korvane::cli {

class ReportWriter final : public Output {
public:
    // `board`: the run's one row, told of the result before this output is.
    ReportWriter(std::string path, std::string label, std::string imageName, const FleetBoard& board,
                 std::chrono::system_clock::time_point started)
        : m_path(std::move(path)), m_label(std::move(label)), m_imageName(std::move(imageName)),
          m_board(board), m_started(started) {}
    void Image(const ImageSummary& image) override { m_image = image; }
    void Result(const ResultSummary& result) override;

    // The run's exit status, kExitNotRecorded in place of a success when the
    // report could not be written; valid after Result.
    int ExitStatus() const { return m_exitStatus; }

private:
    std::string m_path;
    std::string m_label;
    std::string m_imageName;
    const FleetBoard& m_board;
    std::chrono::system_clock::time_point m_started;
    std::optional<ImageSummary> m_image;
    int m_exitStatus = 0;
};

}  // namespace korvane::cli
