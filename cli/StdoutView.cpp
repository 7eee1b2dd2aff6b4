#include "cli/StdoutView.h"

#include <unistd.h>

#include "cli/JsonOutput.h"
#include "cli/TextOutput.h"

namespace korvane::cli {

StdoutView ChooseStdoutView(bool json, bool quiet) {
    if (json) return StdoutView::Json;
    if (quiet) return StdoutView::VerdictOnly;
    return ::isatty(STDOUT_FILENO) == 1 ? StdoutView::TerminalLine : StdoutView::Lines;
}

std::unique_ptr<Output> MakeStdoutOutput(StdoutView view, Edition edition, BatchedWriter* batched,
                                         const JsonSettings& json, const std::string& device) {
    const bool inFleet = !device.empty();
    switch (view) {
    case StdoutView::Json:
        return std::make_unique<JsonEvents>(*batched, edition, json, device);
    case StdoutView::VerdictOnly:
        if (inFleet) return nullptr;
        return std::make_unique<VerdictOnly>(STDOUT_FILENO);
    case StdoutView::TerminalLine:
        if (inFleet) return nullptr;
        return std::make_unique<TerminalLine>(STDOUT_FILENO);
    case StdoutView::Lines:
        return std::make_unique<TextLines>(*batched, inFleet ? device + ": " : "");
    }
    return nullptr;
}

}  // namespace korvane::cli
