// Finding the device: broadcast the search message and take whoever answers first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/DiscoverySocket.h"
#include "protocol/CommandMessage.h"
#include "update/AddressStage.h"
#include "update/StatusSink.h"

namespace korvane {

constexpr int kSearchRepeats = 3;
constexpr std::uint16_t kSearchPort = 64536;
constexpr std::uint16_t kLocalSearchPort = 65535;
constexpr std::size_t kSearchAnswerBytes = 1024;
constexpr int kAnswerPauseMs = 10;
constexpr WaitLimit kSearchAnswerLimit{3000};  // no answer by then ends discovery like a failed receive

// Opens and binds the socket and sends the search; false after the failure
// text is shown, with the socket closed.
bool SendSearches(StatusSink& sink, DiscoverySocket& socket, ScrambleMask mask);

// The hosts that answered besides the one taken, for a caller that must not
// pick one of several without saying so.
struct OtherAnswers {
    static constexpr std::size_t kMaxOthers = 16;

    OtherAnswers(Clock& time, WaitLimit listenFor) : clock(time), listen(listenFor) {}

    Clock& clock;
    // How long to go on listening after the first answer; the shortest
    // wait takes only what has arrived already.
    WaitLimit listen;
    DeviceAddress others[kMaxOthers] = {};
    std::size_t count = 0;  // may exceed kMaxOthers; only the first are kept

    void Add(DeviceAddress sender, DeviceAddress chosen);
};

// Hands the sender of every answer that comes until `endUs` on `clock` to
// `take`: one deadline for all of them, so a stream of answers cannot
// stretch it. A datagram too long to be an answer is passed over and the
// listening goes on; any other failure ends it.
template <typename Take>
void TakeAnswersUntil(DiscoverySocket& socket, Clock& clock, std::int64_t endUs, Take&& take) {
    std::uint8_t answer[kSearchAnswerBytes];
    for (;;) {
        const std::int64_t left = endUs - clock.NowMicroseconds();
        if (left <= 0) return;
        DeviceAddress sender;
        // Rounded up, so that the last wait does not end before the deadline.
        if (socket.ReceiveFrom(answer, sizeof answer, WaitLimit(left / 1000 + 1), sender)) {
            take(sender);
        } else if (!socket.LastWasTooLong()) {
            return;
        }
    }
}

// True with the device's address: the first host that answers. False after
// the failure text is shown. With `others`, also counts who else answered.
// The socket is closed, and `clock` lets a short pause pass, before it returns.
bool DiscoverDevice(StatusSink& sink, DiscoverySocket& socket, Clock& clock, ScrambleMask mask,
                    DeviceAddress& address, OtherAnswers* others = nullptr);

// The discovery edition's address stage.
class DiscoveredAddress final : public AddressStage {
public:
    DiscoveredAddress(DiscoverySocket& socket, Clock& clock, ScrambleMask mask)
        : m_socket(socket), m_clock(clock), m_mask(mask) {}
    bool Obtain(StatusSink& sink, DeviceAddress& address) override {
        return DiscoverDevice(sink, m_socket, m_clock, m_mask, address);
    }
    HowFound How() const override { return HowFound::Broadcast; }

private:
    DiscoverySocket& m_socket;
    Clock& m_clock;
    ScrambleMask m_mask;
};

}  // namespace korvane
