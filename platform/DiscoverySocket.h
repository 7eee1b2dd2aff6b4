// The UDP side of the platform seam, as discovery uses it. Calls block
// without serving any window: discovery is short and bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WaitLimit.h"
#include "protocol/DeviceAddress.h"

namespace korvane {

enum class SocketLayerStart { Started, Failed, WrongVersion };

class DiscoverySocket {
public:
    // WrongVersion means the layer came up with another version and has
    // already been released again. A platform that needs no start says Started.
    virtual SocketLayerStart StartSocketLayer() = 0;
    virtual bool Open() = 0;
    virtual void AllowBroadcast() = 0;
    virtual bool Bind(std::uint16_t localPort) = 0;
    virtual bool SendBroadcast(const std::uint8_t* data, std::size_t bytes, std::uint16_t port) = 0;
    // Waits up to the limit for one datagram, and never longer, whatever the
    // network does; false on an error, a datagram longer than `capacity`, or
    // when the limit runs out (LastError then holds the layer's time-out code).
    virtual bool ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                             DeviceAddress& sender) = 0;
    // The socket layer's code for the last failed call, read before anything else.
    virtual int LastError() = 0;
    // The last failed ReceiveFrom met a datagram longer than `capacity`: not
    // an answer, and the socket can go on receiving.
    virtual bool LastWasTooLong() = 0;
    // Of the last datagram received: its length, and the index of the
    // interface it came in on (0 where the platform does not tell).
    virtual std::size_t LastLength() = 0;
    virtual unsigned LastInterface() = 0;
    virtual void Close() = 0;

protected:
    ~DiscoverySocket() = default;
};

}  // namespace korvane
