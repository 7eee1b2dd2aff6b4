#pragma once

#include "platform/DeviceSocket.h"
#include "platform/posix/Waits.h"

namespace korvane::posix {

// Blocking after the connection is made, with the kernel's time limits, so
// that a block exchange normally costs one system call each way.
class PosixDeviceSocket final : public DeviceSocket {
public:
    PosixDeviceSocket() = default;
    PosixDeviceSocket(const PosixDeviceSocket&) = delete;
    PosixDeviceSocket& operator=(const PosixDeviceSocket&) = delete;
    ~PosixDeviceSocket() { Close(); }

    // Once `stop` is set (by a signal handler), every call fails at once;
    // the signal itself ends a wait that is under way.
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
    int m_sendLimitMs = 0;  // the limits the kernel holds now; 0: none set yet
    int m_receiveLimitMs = 0;
};

}  // namespace korvane::posix
