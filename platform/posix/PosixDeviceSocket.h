#pragma once

#include "platform/DeviceSocket.h"
#include "platform/posix/Waits.h"

namespace korvane::posix {

// Every wait is a poll() on the socket and on the run's stop together, so
// that a stop ends the waits of every thread at once.
class PosixDeviceSocket final : public DeviceSocket {
public:
    PosixDeviceSocket() = default;
    PosixDeviceSocket(const PosixDeviceSocket&) = delete;
    PosixDeviceSocket& operator=(const PosixDeviceSocket&) = delete;
    ~PosixDeviceSocket() { Close(); }

    // Once `stop` is requested, every call fails at once, and a wait under
    // way ends.
    void StopWhen(StopFlag stop) { m_stop = stop; }

    bool Create() override;
    ConnectResult Connect(DeviceAddress address, std::uint16_t port, WaitLimit limit) override;
    bool Send(const std::uint8_t* data, std::size_t bytes, WaitLimit limit) override;
    long Receive(std::uint8_t* into, std::size_t capacity, WaitLimit limit) override;
    bool HasInput() override;
    bool InputArrives(WaitLimit limit) override;
    void Close() override;

private:
    int m_fd = -1;
    StopFlag m_stop = nullptr;
};

}  // namespace korvane::posix
