// A run as the command line sees it: its texts and facts arrive here and go
// to each output, with the time and the image's digest added.
#pragma once

#include "platform/posix/RunStop.h"
#include <vector>

#include "cli/Output.h"
#include "platform/Clock.h"
#include "update/RunStatus.h"
#include "update/UpdateRun.h"

namespace korvane::cli {

class Session final : public RunStatus {
public:
    // `image` is where the run reads the image to; its digest is taken from
    // there, unless `knownSha256` (the digest of an image read before) is given.
    Session(const char16_t* shownPath, const std::uint8_t* image, Clock& clock,
            const posix::RunStop& stop, std::vector<Output*> outputs,
            const char* knownSha256 = nullptr);

    void OnText(const char16_t* text) override;
    void OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) override;
    void OnImage(const ImageFacts& image) override;
    void OnSearched(const SearchAnswers& answers, bool refused) override;
    void OnDevice(DeviceAddress address, HowFound how) override;
    void OnConnected() override;
    bool MayConnect(DeviceAddress address) override;
    void OnOutcome(const RunOutcome& outcome) override;

    int ExitStatus() const { return m_exitStatus; }

private:
    const char16_t* m_shownPath;
    const std::uint8_t* m_image;
    const char* m_knownSha256;
    Clock& m_clock;
    const posix::RunStop& m_stop;
    std::vector<Output*> m_outputs;
    std::int64_t m_start;
    bool m_imageKnown = false;
    int m_exitStatus = 0;
};

// Tells each output `result`: first each keeps it, and a success none could
// keep becomes a failure of the run's record; then each shows it.
void AnnounceResult(const std::vector<Output*>& outputs, ResultSummary& result);

}  // namespace korvane::cli
