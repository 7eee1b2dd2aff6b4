// The TCP side of the platform seam. Every call that can wait is bounded by
// the caller's WaitLimit and returns within it (plus scheduling); while a call
// waits, a windowed platform keeps the window painted and serves nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WaitLimit.h"
#include "protocol/DeviceAddress.h"

namespace korvane {

enum class ConnectResult { Connected, Failed, Unreachable, TimedOut };

// What Receive returns when nothing came within its limit.
constexpr long kReceiveTimedOut = -2;

class DeviceSocket {
public:
    virtual bool Create() = 0;
    // Failed when refused or without a socket; Unreachable when the network
    // says there is no way to the peer (a platform that cannot tell says
    // Failed); TimedOut when the peer did not answer within the limit.
    virtual ConnectResult Connect(DeviceAddress address, std::uint16_t port, WaitLimit limit) = 0;
    // The whole message within the limit: true. Anything else (an error, the
    // peer gone, or the limit run out with part of it still unsent) is false,
    // and the connection is then unusable: part of the message may have left.
    virtual bool Send(const std::uint8_t* data, std::size_t bytes, WaitLimit limit) = 0;
    // Exactly one receive: the count, 0 when the peer closed,
    // kReceiveTimedOut when nothing came within the limit, -1 on an error.
    virtual long Receive(std::uint8_t* into, std::size_t capacity, WaitLimit limit) = 0;
    // True when bytes from the peer are waiting unread. Never waits; a closed
    // connection or an error is not input.
    virtual bool HasInput() = 0;
    // True when bytes from the peer are waiting or arrive within the limit;
    // false when the limit runs out, the peer closes, or on an error.
    virtual bool InputArrives(WaitLimit limit) = 0;
    // Harmless when no socket is held.
    virtual void Close() = 0;

protected:
    ~DeviceSocket() = default;
};

}  // namespace korvane
