// Finding the device: broadcast the search message and take whoever answers first.
#pragma once

#include <cstddef>
#include <cstdint>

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

// True with the device's address; false after the failure text is shown.
bool DiscoverDevice(StatusSink& sink, DiscoverySocket& socket, ScrambleMask mask,
                    DeviceAddress& address);

// The discovery edition's address stage.
class DiscoveredAddress final : public AddressStage {
public:
    DiscoveredAddress(DiscoverySocket& socket, ScrambleMask mask) : m_socket(socket), m_mask(mask) {}
    bool Obtain(StatusSink& sink, DeviceAddress& address) override {
        return DiscoverDevice(sink, m_socket, m_mask, address);
    }

private:
    DiscoverySocket& m_socket;
    ScrambleMask m_mask;
};

}  // namespace korvane
