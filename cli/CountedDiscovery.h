// Discovery as the command line does it: the first host that answers, as in
// the window, but never one of several without saying so; and, when told,
// never one of several at all.
#pragma once

#include "platform/Clock.h"
#include "platform/posix/PosixDiscoverySocket.h"
#include "protocol/Discovery.h"
#include "update/AddressStage.h"

namespace korvane::cli {

class CountedDiscovery final : public AddressStage {
public:
    // `oneDevice`: listen a further 500 ms after the first answer and refuse
    // when another host answered.
    CountedDiscovery(posix::PosixDiscoverySocket& socket, ScrambleMask mask, Clock& clock,
                     bool oneDevice);
    bool Obtain(StatusSink& sink, DeviceAddress& address) override;
    HowFound How() const override { return HowFound::Broadcast; }
    bool Ambiguous() const override { return m_ambiguous; }

private:
    posix::PosixDiscoverySocket& m_socket;
    ScrambleMask m_mask;
    Clock& m_clock;
    bool m_oneDevice;
    bool m_ambiguous = false;
};

}  // namespace korvane::cli
