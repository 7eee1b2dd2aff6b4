/*
 * Runs the discovery search and turns its answers into the device's address. Each step's text goes
 * to the run's status as the search reaches it. StepTexts keeps the last step so that a failed
 * search can name where it stopped. The caller's Choice decides whether several answers are
 * refused.
 */
#include "update/DiscoveredAddress.h"

#include "update/ProductTexts.h"

namespace korvane {
namespace {

// Shows each step's text as the search passes it.
class StepTexts final : public SearchSteps {
public:
    explicit StepTexts(RunStatus& status) : m_status(status) {}
    void OnSearchStep(SearchStep step, int errorCode) override {
        TextBuffer room;
        m_status.OnText(SearchStepText(step, errorCode, room));
        m_last = step;
    }
    SearchStep Last() const { return m_last; }

private:
    RunStatus& m_status;
    // Stays Sending when the search fails before reporting any step.
    SearchStep m_last = SearchStep::Sending;
};

const char16_t* ErrorText(const char16_t* prefix, int code, TextBuffer& room) {
    // Builds prefix, decimal code, then the line end; the pointer returned lives in `room`, so it
    // is valid only while `room` is.
    return room.Append(prefix).AppendDecimal(code).Append(text::kErrorEnd).c_str();
}

}  // namespace

const char16_t* SearchStepText(SearchStep step, int errorCode, TextBuffer& room) {
    switch (step) {
    case SearchStep::LayerFailed: return text::kStartupFailed;
    case SearchStep::WrongVersion: return text::kWrongVersion;
    case SearchStep::NoSocket: return ErrorText(text::kSocketError, errorCode, room);
    case SearchStep::NotBound: return ErrorText(text::kBindError, errorCode, room);
    case SearchStep::Sending: return text::kClientStart;
    case SearchStep::SendFailed: return text::kSendFailed;
    case SearchStep::NoAnswer: return ErrorText(text::kRecvfromError, errorCode, room);
    }
    // Reached only for a value outside the listed enumerators.
    return u"";
}

bool DiscoveredAddress::Obtain(RunStatus& status, DeviceAddress& address, FailureCause& whyNot) {
    StepTexts steps(status);
    SearchAnswersIn<kKeptAnswers> answers;
    if (!Search(m_socket, m_mask, m_clock, SearchPlan{m_listenAfterFirstMs, 0}, steps, answers)) {
        whyNot = FailureCause::NoDevice;
        status.OnSearchFailed(steps.Last());
        return false;
    }
    // With FirstAnswer, several answers are accepted and the first one is taken.
    const bool refused = m_choice == Choice::OnlyAnswer && answers.Count() > 1;
    status.OnSearched(answers, refused);
    if (refused) {
        whyNot = FailureCause::SeveralDevices;
        return false;
    }
    address = answers[0].address;
    return true;
}

}  // namespace korvane
