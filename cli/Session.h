// A run as the command line sees it: the status texts and the facts arrive
// here and go to each output, with the time and the image's digest added.
#pragma once

#include <csignal>
#include <vector>

#include "cli/Output.h"
#include "platform/Clock.h"
#include "update/StatusSink.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

class Session final : public StatusSink, public RunReport {
public:
    // `image` is where the run reads the image to; its digest is taken from
    // there, unless `knownSha256` (the digest of an image read before) is given.
    Session(const char16_t* shownPath, const std::uint8_t* image, Clock& clock,
            const volatile std::sig_atomic_t& interrupted, std::vector<Output*> outputs,
            const char* knownSha256 = nullptr);

    void SetStatus(const char16_t* text) override;
    void OnImage(const ImageFacts& image) override;
    void OnDevice(DeviceAddress address, HowFound how) override;
    void OnBlockAccepted(std::uint32_t acknowledged, std::uint32_t total) override;
    void OnOutcome(const RunOutcome& outcome) override;

    int ExitStatus() const { return m_exitStatus; }

private:
    const char16_t* m_shownPath;
    const std::uint8_t* m_image;
    const char* m_knownSha256;
    Clock& m_clock;
    const volatile std::sig_atomic_t& m_interrupted;
    std::vector<Output*> m_outputs;
    std::int64_t m_start;
    bool m_imageKnown = false;
    bool m_nextIsProgress = false;
    int m_exitStatus = 0;
};

}  // namespace korvane::cli
