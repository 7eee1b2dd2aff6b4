// Where a run reports, in one interface: every text it shows, each by its
// kind, and every fact with the text it belongs to. Each text replaces the
// whole previous one. Every call comes from the run's own thread, in the
// order the run goes: the image, the search (discovery only), the device,
// whether it may be written, each accepted block, and the outcome (always, exactly once, last).
#pragma once

#include <cstdint>

#include "protocol/DeviceAddress.h"
#include "protocol/Discovery.h"
#include "update/RunFacts.h"

namespace korvane {

class RunStatus {
public:
    // A step's text, a failure's, or the verdict.
    virtual void OnText(const char16_t* text) = 0;
    // A block was accepted: its progress text and the figures in it.
    virtual void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) = 0;

    // The facts, for a front end that shows more than the texts.
    virtual void OnImage(const ImageFacts&) {}
    // Every host that answered the search; `refused`: more than one did,
    // and the run was told not to choose.
    virtual void OnSearched(const SearchAnswers&, bool /*refused*/) {}
    // The search failed at `step`, after that step's text.
    virtual void OnSearchFailed(SearchStep) {}
    virtual void OnDevice(DeviceAddress, HowFound) {}
    // The connection to the device is made: every wait from now on is for
    // its answer. Before the connection's text.
    virtual void OnConnected() {}
    // Asked once the device is known, before connecting to it: false holds
    // the run back, and it fails (cause HeldBack) with nothing sent.
    virtual bool MayConnect(DeviceAddress) { return true; }
    virtual void OnOutcome(const RunOutcome&) {}

protected:
    ~RunStatus() = default;
};

}  // namespace korvane
