// How stdout shows runs, chosen once from the options and the descriptor,
// and the one place that makes each run's output for it.
#pragma once

#include <memory>
#include <string>

#include "cli/BatchedWriter.h"
#include "cli/Output.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

struct FleetDevice;

enum class StdoutView {
    Json,          // --json
    VerdictOnly,   // --quiet
    TerminalLine,  // stdout is a terminal: one line, replaced in place
    Lines,         // one line per text
};

StdoutView ChooseStdoutView(bool json, bool quiet);

// What JSON events carry beyond the run's own facts, and how many there are.
struct JsonSettings {
    bool resultsOnly = false;  // --json=results: no status or progress events
    std::string label;         // --label; empty: none
};

// Whether runs shown this way write through a BatchedWriter.
inline bool Batched(StdoutView view) { return view == StdoutView::Json || view == StdoutView::Lines; }

// One run's output on stdout. `batched` is there when Batched(view).
// `colour`: verdicts in colour. `fleetDevice`, a fleet's, names each line
// or event; a fleet shows its terminal lines and its quiet results itself,
// so those views have none (nullptr). `writtenName`: a single run's device
// as the person wrote it, or empty.
std::unique_ptr<Output> MakeStdoutOutput(StdoutView view, Edition edition, BatchedWriter* batched,
                                         const JsonSettings& json, bool colour,
                                         const FleetDevice* fleetDevice = nullptr,
                                         const std::string& writtenName = "");

}  // namespace korvane::cli
