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

// Before the run, so that however it ends, refused or killed, the path never
// holds the previous run's report as if it were this one's: removes a report
// found there. False, with the reason, for a path that exists and is not a
// regular file (a FIFO, a device node, a folder, a symbolic link), which the
// report's rename would replace, and for a report that cannot be removed.
bool ClearReportPath(const std::string& path, std::string& why);

// At the end: writes the report and returns the run's exit status,
// `facts.exitStatus`, or kExitNotRecorded in place of a success when the
// report cannot be written, after saying so on stderr. Nothing is then left
// at the path that could pass for this run's report.
int RecordRunReport(const std::string& path, const ReportFacts& facts);

}  // namespace korvane::cli
