// The discovery edition's address stage: the search with its texts, and the
// caller's choice among the hosts that answered.
#pragma once

#include <cstddef>

#include "platform/Clock.h"
#include "platform/DiscoverySocket.h"
#include "protocol/Discovery.h"
#include "update/AddressStage.h"
#include "update/TextBuffer.h"

namespace korvane {

// The text a search step shows; built in `room` when it has a code.
const char16_t* SearchStepText(SearchStep step, int errorCode, TextBuffer& room);

class DiscoveredAddress final : public AddressStage {
public:
    enum class Choice {
        FirstAnswer,  // the first host that answered
        OnlyAnswer,   // the one host that answered, or none: SeveralDevices
    };
    // The first answer and up to 16 others are kept with their facts; any
    // more are counted only.
    static constexpr std::size_t kKeptAnswers = 17;

    // `listenAfterFirstMs`: how long to go on listening after the first
    // answer, for the others; 0 takes the first answer alone.
    DiscoveredAddress(DiscoverySocket& socket, ScrambleMask mask, Clock& clock,
                      long listenAfterFirstMs, Choice choice)
        : m_socket(socket), m_mask(mask), m_clock(clock), m_listenAfterFirstMs(listenAfterFirstMs),
          m_choice(choice) {}
    bool Obtain(RunStatus& status, DeviceAddress& address, FailureCause& whyNot) override;
    HowFound How() const override { return HowFound::Broadcast; }

private:
    DiscoverySocket& m_socket;
    ScrambleMask m_mask;
    Clock& m_clock;
    long m_listenAfterFirstMs;
    Choice m_choice;
};

}  // namespace korvane
