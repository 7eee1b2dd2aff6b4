#pragma once

#include "platform/DeviceSocket.h"

namespace korvane::posix {

class PosixDeviceSocket final : public DeviceSocket {
public:
    PosixDeviceSocket() = default;
    PosixDeviceSocket(const PosixDeviceSocket&) = delete;
    PosixDeviceSocket& operator=(const PosixDeviceSocket&) = delete;
    ~PosixDeviceSocket() { Close(); }

    bool Create() override;
    bool Connect(DeviceAddress address, std::uint16_t port, int limitMs) override;
    long Send(const std::uint8_t* data, std::size_t bytes, int limitMs) override;
    long Receive(std::uint8_t* into, std::size_t capacity, int limitMs) override;
    void Close() override;

private:
    int m_fd = -1;
    int m_sendLimitMs = -1;  // the limits the kernel holds now
    int m_receiveLimitMs = -1;
};

}  // namespace korvane::posix
