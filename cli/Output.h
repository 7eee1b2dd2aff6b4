// One way of showing a run: the texts on stdout, JSON events, or the lines
// for a person on stderr. The session tells every output the same facts.
#pragma once

#include <cstdint>

#include "platform/posix/RunStop.h"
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

// A device's result that was settled without running its update.
enum class Settled {
    Ran,          // it was updated, or tried
    NotFound,     // listed by --expect-devices, and did not answer the search
    Current,      // the ledger says it holds this image already
    WouldUpdate,  // --dry-run
};

struct ResultSummary {
    const RunOutcome& outcome;
    int exitStatus;
    bool interrupted;  // by a signal or the time limit: `stopped` says which
    posix::StopCause stopped;
    std::int64_t elapsedMicroseconds;
    Settled settled = Settled::Ran;
    // False when the run's record could not be written (to the ledger): a
    // success then has the exit status kExitNotRecorded; a failure keeps its own.
    bool recorded = true;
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
    // Connected: every wait from now on is for the device's answer.
    virtual void Connected() {}
    // Whether the run may connect to the device it found: false holds it back.
    virtual bool MayConnect(DeviceAddress) { return true; }
    // The file stage failed: no Image will come.
    virtual void NoImage(const char16_t* /*shownPath*/) {}
    // Keeps the result for later runs, before any output shows it; false
    // when it could not be kept.
    virtual bool Keep(const ResultSummary&) { return true; }
    virtual void Result(const ResultSummary&) {}
};

}  // namespace korvane::cli
