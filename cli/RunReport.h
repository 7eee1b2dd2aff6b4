// `--report FILE`: one JSON document of the whole run, written at the end,
// atomically, so that a reader finds the old file, none, or the whole new one.
// docs/json-report.md is its schema.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/FleetBoard.h"
#include "cli/Output.h"

namespace korvane::cli {

constexpr int kReportSchemaVersion = 1;

struct ReportFacts {
    std::string label;
    std::string imageName;
    const ImageSummary* image;  // nullptr: the file was refused
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::vector<FleetRow> devices;
    int exitStatus;
};

// False with a reason for a person when the file could not be written.
bool WriteRunReport(const std::string& path, const ReportFacts& facts, std::string& why);

// The time as the report and the ledger write it: "2026-12-15T18:27:38.123Z".
std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace korvane::cli
