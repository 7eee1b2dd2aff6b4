/*
 * Declares a Winsock UDP socket for discovery that keeps the code of its last failing call and the
 * length of its last received datagram for the caller to ask for. Open must come before the other
 * calls, which all use the socket it creates.
 */
#pragma once

#include <winsock2.h>

#include "platform/DiscoverySocket.h"
#include "platform/win32/SocketLayer.h"

namespace korvane::win32 {

// A blocking UDP socket: discovery holds the window's thread for its few
// seconds and serves no message meanwhile.
class Win32DiscoverySocket final : public DiscoverySocket {
public:
    Win32DiscoverySocket() = default;
    Win32DiscoverySocket(const Win32DiscoverySocket&) = delete;
    Win32DiscoverySocket& operator=(const Win32DiscoverySocket&) = delete;
    ~Win32DiscoverySocket() { Close(); }

    SocketLayerStart StartSocketLayer() override;
    bool Open() override;
    void AllowBroadcast() override;
    bool Bind(std::uint16_t localPort) override;
    bool SendBroadcast(const std::uint8_t* data, std::size_t bytes, std::uint16_t port) override;
    bool ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                     DeviceAddress& sender) override;
    int LastError() override { return m_lastError; }
    // Tests the code kept from the most recent failure; a later successful call leaves that code
    // in place.
    bool LastWasTooLong() override { return m_lastError == WSAEMSGSIZE; }
    std::size_t LastLength() override { return m_lastLength; }
    // No interface is recorded here, so this is always 0.
    unsigned LastInterface() override { return 0; }
    void Close() override;

private:
    bool Fail();

    SocketLayer m_layer;
    SOCKET m_socket = INVALID_SOCKET;
    int m_lastError = 0;
    std::size_t m_lastLength = 0;
};

}  // namespace korvane::win32
