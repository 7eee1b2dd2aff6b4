/*
 * Writes the single run's report when its result arrives, from the board's rows, the image kept
 * from Image and the start time, and keeps RecordRunReport's status.
 */
#include "cli/ReportWriter.h"

#include <vector>

#include "cli/RunReport.h"

namespace korvane::cli {

void ReportWriter::Result(const ResultSummary& result) {
    std::vector<FleetRow> rows = m_board.Rows();
    if (rows.front().address.empty()) rows.clear();  // none was found
    const ReportFacts facts{m_label, m_imageName, m_image ? &*m_image : nullptr, m_started,
                            std::chrono::system_clock::now(), rows, result.exitStatus};
    m_exitStatus = RecordRunReport(m_path, facts);
}

}  // namespace korvane::cli
