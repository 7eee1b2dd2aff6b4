// The TCP side of the platform seam. Every wait is bounded by the caller's
// limit; while a call waits, a windowed platform keeps the window painted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/DeviceAddress.h"

namespace korvane {

class DeviceSocket {
public:
    virtual bool Create() = 0;
    // False when refused, unreachable, or not made within the limit.
    virtual bool Connect(DeviceAddress address, std::uint16_t port, int limitMs) = 0;
    // The whole message leaves in one send: the count sent, or -1.
    virtual long Send(const std::uint8_t* data, std::size_t bytes, int limitMs) = 0;
    // Exactly one receive: the count, 0 when the peer closed, -1 on an error
    // or when nothing came within the limit.
    virtual long Receive(std::uint8_t* into, std::size_t capacity, int limitMs) = 0;
    // Harmless when no socket is held.
    virtual void Close() = 0;

protected:
    ~DeviceSocket() = default;
};

}  // namespace korvane
