/*
 * Picks how stdout shows runs once, then builds one run's output for that view. The JSON and Lines
 * views write through the shared BatchedWriter, while the verdict-only and terminal views write to
 * the descriptor directly.
 */
#include "cli/StdoutView.h"

#include <unistd.h>

#include "cli/DeviceName.h"
#include "cli/FleetEngine.h"
#include "cli/JsonOutput.h"
#include "cli/TerminalLine.h"
#include "cli/TextOutput.h"

namespace korvane::cli {

StdoutView ChooseStdoutView(bool json, bool quiet) {
    // --json takes precedence over --quiet, so giving both still yields JSON events.
    if (json) return StdoutView::Json;
    if (quiet) return StdoutView::VerdictOnly;
    // isatty returns 1 only for a terminal; an error or a redirected stdout gives Lines.
    return ::isatty(STDOUT_FILENO) == 1 ? StdoutView::TerminalLine : StdoutView::Lines;
}

std::unique_ptr<Output> MakeStdoutOutput(StdoutView view, Edition edition, BatchedWriter* batched,
                                         const JsonSettings& json, bool colour,
                                         const FleetDevice* fleetDevice, const std::string& writtenName) {
    const bool inFleet = fleetDevice != nullptr;
    switch (view) {
    case StdoutView::Json:
        if (inFleet) {
            // Json is a Batched view, so the caller must pass a writer here.
            return std::make_unique<JsonEvents>(*batched, edition, json, DottedAddress(fleetDevice->address),
                                                WrittenName(fleetDevice->written, fleetDevice->address));
        }
        return std::make_unique<JsonEvents>(*batched, edition, json, "", writtenName);
    case StdoutView::VerdictOnly:
        // A fleet draws these views itself, so its runs get no output of their own (nullptr).
        if (inFleet) return nullptr;
        return std::make_unique<VerdictOnly>(STDOUT_FILENO, colour);
    case StdoutView::TerminalLine:
        if (inFleet) return nullptr;
        return std::make_unique<TerminalLine>(STDOUT_FILENO, colour);
    case StdoutView::Lines:
        return std::make_unique<TextLines>(*batched, inFleet ? ShownDevice(fleetDevice->written, fleetDevice->address) + ": " : "");
    }
    return nullptr;
}

}  // namespace korvane::cli
