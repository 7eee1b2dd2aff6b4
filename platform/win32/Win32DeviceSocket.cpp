#include "platform/win32/Win32DeviceSocket.h"

#include <ws2tcpip.h>

#include "platform/win32/PaintingWait.h"

namespace korvane::win32 {
namespace {

// Started once and left started: the process's end releases it. A layer
// that failed to start shows up as a socket that cannot be created, and the
// next run tries again.
void StartSocketLayerOnce() {
    static bool started = false;
    if (started) return;
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Waits for the next readiness report. The reports themselves are not
// needed: every caller simply tries its call again.
bool WaitForReadiness(SOCKET socket, WSAEVENT event, Deadline deadline) {
    if (!WaitServingPaint(event, deadline)) return false;
    WSANETWORKEVENTS reports;
    return WSAEnumNetworkEvents(socket, event, &reports) == 0;  // also resets the event
}

}  // namespace

bool Win32DeviceSocket::Create() {
    Close();
    StartSocketLayerOnce();
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET) return false;
    m_event = WSACreateEvent();
    // Selecting events also makes the socket non-blocking.
    if (m_event == WSA_INVALID_EVENT ||
        WSAEventSelect(m_socket, m_event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        Close();
        return false;
    }
    // Stop-and-wait: a message held back for coalescing only adds a round trip.
    const BOOL on = TRUE;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return true;
}

bool Win32DeviceSocket::Connect(DeviceAddress address, std::uint16_t port, int limitMs) {
    if (m_socket == INVALID_SOCKET) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.networkOrder;
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;

    const Deadline deadline = DeadlineAfter(limitMs);
    for (;;) {
        if (!WaitServingPaint(m_event, deadline)) return false;
        WSANETWORKEVENTS reports;
        if (WSAEnumNetworkEvents(m_socket, m_event, &reports) != 0) return false;
        if (reports.lNetworkEvents & FD_CONNECT) return reports.iErrorCode[FD_CONNECT_BIT] == 0;
    }
}

long Win32DeviceSocket::Send(const std::uint8_t* data, std::size_t bytes, int limitMs) {
    if (m_socket == INVALID_SOCKET) return -1;
    const Deadline deadline = DeadlineAfter(limitMs);
    std::size_t sent = 0;
    // A message leaves whole in the first send unless the send buffer is full.
    while (sent < bytes) {
        const int n = send(m_socket, reinterpret_cast<const char*>(data + sent),
                           static_cast<int>(bytes - sent), 0);
        if (n != SOCKET_ERROR) {
            sent += static_cast<std::size_t>(n);
        } else if (WSAGetLastError() != WSAEWOULDBLOCK ||
                   !WaitForReadiness(m_socket, m_event, deadline)) {
            return -1;
        }
    }
    return static_cast<long>(sent);
}

long Win32DeviceSocket::Receive(std::uint8_t* into, std::size_t capacity, int limitMs) {
    if (m_socket == INVALID_SOCKET) return -1;
    const Deadline deadline = DeadlineAfter(limitMs);
    for (;;) {
        const int n = recv(m_socket, reinterpret_cast<char*>(into), static_cast<int>(capacity), 0);
        if (n != SOCKET_ERROR) return n;
        if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitForReadiness(m_socket, m_event, deadline)) {
            return -1;
        }
    }
}

void Win32DeviceSocket::Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    if (m_event != WSA_INVALID_EVENT) WSACloseEvent(m_event);
    m_socket = INVALID_SOCKET;
    m_event = WSA_INVALID_EVENT;
}

}  // namespace korvane::win32
