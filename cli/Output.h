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

struct ResultSummary {
    const RunOutcome& outcome;
    int exitStatus;
    bool interrupted;
    std::int64_t elapsedMicroseconds;
};

class Output {
public:
    virtual ~Output() = default;
    virtual void Status(const char16_t* /*text*/, bool /*isProgress*/, std::int64_t /*nowUs*/) {}
    virtual void Image(const ImageSummary&) {}
    virtual void Searched(const SearchAnswers& /*answers*/, bool /*refused*/) {}
    virtual void Device(DeviceAddress, HowFound) {}
    virtual void Progress(std::uint32_t /*acknowledged*/, std::uint32_t /*total*/,
                          std::int64_t /*elapsedUs*/) {}
    // The file stage failed: no Image will come.
    virtual void NoImage(const char16_t* /*shownPath*/) {}
    virtual void Result(const ResultSummary&) {}
};

}  // namespace korvane::cli
