#include "platform/win32/Win32DiscoverySocket.h"

namespace korvane::win32 {

// Each failing call is followed by this at once, before any other socket
// call can replace the code.
bool Win32DiscoverySocket::Fail() {
    m_lastError = WSAGetLastError();
    return false;
}

SocketLayerStart Win32DiscoverySocket::StartSocketLayer() { return m_layer.Start(MAKEWORD(2, 0)); }

bool Win32DiscoverySocket::Open() {
    Close();
    m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return m_socket != INVALID_SOCKET || Fail();
}

void Win32DiscoverySocket::AllowBroadcast() {
    const BOOL on = TRUE;
    setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
}

bool Win32DiscoverySocket::Bind(std::uint16_t localPort) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 || Fail();
}

bool Win32DiscoverySocket::SendBroadcast(const std::uint8_t* data, std::size_t bytes,
                                         std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const int sent = sendto(m_socket, reinterpret_cast<const char*>(data), static_cast<int>(bytes), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent != SOCKET_ERROR || Fail();
}

bool Win32DiscoverySocket::ReceiveFrom(std::uint8_t* into, std::size_t capacity, WaitLimit limit,
                                       DeviceAddress& sender) {
    // With a receive time-out the layer itself ends the wait with
    // WSAETIMEDOUT, and a datagram too long for the buffer with WSAEMSGSIZE.
    // Without one the receive below could wait for ever, so it is not made.
    const DWORD limitMs = static_cast<DWORD>(limit.Milliseconds());
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs),
                   sizeof limitMs) != 0) {
        return Fail();
    }
    sockaddr_in from{};
    int fromSize = sizeof from;
    const int got = recvfrom(m_socket, reinterpret_cast<char*>(into), static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (got == SOCKET_ERROR) return Fail();
    m_lastLength = static_cast<std::size_t>(got);
    sender.networkOrder = from.sin_addr.s_addr;
    return true;
}

void Win32DiscoverySocket::Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

}  // namespace korvane::win32
