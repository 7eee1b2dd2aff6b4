// One way of showing a run: the texts on stdout, JSON events, or the lines
// for a person on stderr. The session tells every output the same facts.
#pragma once

#include <cstdint>

#include "protocol/Discovery.h"
#include "update/RunFacts.h"

namespace korvane::cli {

struct ImageSummary {
    const char16_t* shownPath;
    ImageFacts facts;
    char sha256[65];
};

// An accepted block: its progress text and the figures in it.
struct ProgressSummary {
    const char16_t* text;
    std::uint32_t acknowledged;
    std::uint32_t total;
    std::int64_t elapsedUs;  // since the run started
    std::int64_t nowUs;
};

struct ResultSummary {
    const RunOutcome& outcome;
    int exitStatus;
    bool interrupted;
    std::int64_t elapsedMicroseconds;
};

class Output {
public:
    virtual ~Output() = default;
    // Any text but a progress text: a step's, a failure's, the verdict.
    virtual void Text(const char16_t* /*text*/, std::int64_t /*nowUs*/) {}
    virtual void Progress(const ProgressSummary&) {}
    virtual void Image(const ImageSummary&) {}
    virtual void Searched(const SearchAnswers& /*answers*/, bool /*refused*/) {}
    virtual void Device(DeviceAddress, HowFound) {}
    // The file stage failed: no Image will come.
    virtual void NoImage(const char16_t* /*shownPath*/) {}
    virtual void Result(const ResultSummary&) {}
};

}  // namespace korvane::cli
