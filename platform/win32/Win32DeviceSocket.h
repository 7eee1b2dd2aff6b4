#pragma once

#include <winsock2.h>

#include "platform/DeviceSocket.h"
#include "platform/win32/SocketLayer.h"

namespace korvane::win32 {

// A non-blocking socket whose readiness is signalled through an event, so
// that each wait can keep the window painted (see PaintingWait.h).
class Win32DeviceSocket final : public DeviceSocket {
public:
    Win32DeviceSocket() = default;
    Win32DeviceSocket(const Win32DeviceSocket&) = delete;
    Win32DeviceSocket& operator=(const Win32DeviceSocket&) = delete;
    ~Win32DeviceSocket();

    bool Create() override;
    ConnectResult Connect(DeviceAddress address, std::uint16_t port, WaitLimit limit) override;
    bool Send(const std::uint8_t* data, std::size_t bytes, WaitLimit limit) override;
    long Receive(std::uint8_t* into, std::size_t capacity, WaitLimit limit) override;
    bool HasInput() override;
    bool InputArrives(WaitLimit limit) override;
    void Close() override;

private:
    SocketLayer m_layer;
    SOCKET m_socket = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
};

}  // namespace korvane::win32
