/*
 * Fans each event of one run out to its outputs in list order, stamping times from the clock
 * against the start read at construction. OnImage fills in the image's sha256, copied when already
 * known or computed over the image buffer, and marks the image seen so that OnOutcome can send
 * NoImage when the file stage never reported one. OnOutcome settles the stop cause and exit
 * status, then AnnounceResult asks every output to keep the result before any is told to show it.
 */
#include "cli/Session.h"

#include <cstdio>

#include "cli/ExitStatus.h"
#include "cli/Sha256.h"

namespace korvane::cli {

Session::Session(const char16_t* shownPath, const std::uint8_t* image, Clock& clock,
                 const posix::RunStop& stop, std::vector<Output*> outputs,
                 const char* knownSha256)
    : m_shownPath(shownPath), m_image(image), m_knownSha256(knownSha256), m_clock(clock),
      m_stop(stop),
      m_outputs(std::move(outputs)), m_start(clock.NowMicroseconds()) {}

void Session::OnText(const char16_t* text) {
    const std::int64_t now = m_clock.NowMicroseconds();
    for (Output* output : m_outputs) output->Text(text, now);
}

void Session::OnProgress(const char16_t* text, std::uint32_t acknowledged, std::uint32_t total) {
    const std::int64_t now = m_clock.NowMicroseconds();
    const ProgressSummary progress{text, acknowledged, total, now - m_start, now};
    for (Output* output : m_outputs) output->Progress(progress);
}

void Session::OnImage(const ImageFacts& image) {
    ImageSummary summary{m_shownPath, image, {}};
    if (m_knownSha256 != nullptr) {
        // The known hash is copied with its terminator, 64 characters at most.
        std::snprintf(summary.sha256, sizeof summary.sha256, "%s", m_knownSha256);
    } else {
        Sha256Hex(m_image, image.length, summary.sha256);
    }
    m_imageKnown = true;
    for (Output* output : m_outputs) output->Image(summary);
}

void Session::OnSearched(const SearchAnswers& answers, bool refused) {
    for (Output* output : m_outputs) output->Searched(answers, refused);
}

void Session::OnConnected() {
    for (Output* output : m_outputs) output->Connected();
}

void Session::OnDevice(DeviceAddress address, HowFound how) {
    for (Output* output : m_outputs) output->Device(address, how);
}

bool Session::MayConnect(DeviceAddress address) {
    for (Output* output : m_outputs) {
        // The first output to refuse holds the run back; outputs after it are not asked.
        if (!output->MayConnect(address)) return false;
    }
    return true;
}

void Session::OnOutcome(const RunOutcome& outcome) {
    if (!m_imageKnown) {
        for (Output* output : m_outputs) output->NoImage(m_shownPath);
    }
    // A run that succeeded as the stop came was not interrupted.
    const posix::StopCause stopped =
        outcome.verdict == Verdict::Success ? posix::StopCause::None : m_stop.Cause();
    ResultSummary result{outcome, ExitStatusOf(outcome, stopped), stopped != posix::StopCause::None,
                         stopped, m_clock.NowMicroseconds() - m_start};
    AnnounceResult(m_outputs, result);
    m_exitStatus = result.exitStatus;
}

void AnnounceResult(const std::vector<Output*>& outputs, ResultSummary& result) {
    // Every output's Keep is called even after one fails; a single failure turns a success into
    // kExitNotRecorded before any Result is shown.
    for (Output* output : outputs) {
        if (!output->Keep(result)) result.recorded = false;
    }
    if (!result.recorded && result.exitStatus == kExitSuccess) result.exitStatus = kExitNotRecorded;
    for (Output* output : outputs) output->Result(result);
}

}  // namespace korvane::cli
