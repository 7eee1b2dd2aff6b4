#include "platform/win32/Win32DeviceSocket.h"

#include <ws2tcpip.h>

#include <climits>

#include "platform/win32/PaintingWait.h"

namespace korvane::win32 {
namespace {

// What a call that would only have blocked does next, for one deadline.
// The event is reset before one more try, and only a try after that which
// would block too waits for it: a report that arrives between the reset and
// that try sets the event again, so the wait cannot miss it. An answer that
// is there already is taken without the reset, and one that comes while the
// run waits is taken at once on waking, with no call to the system in
// between: under Wine every such call costs a round trip to its server, once
// per block. The reports themselves are never read out: every caller simply
// tries again, and the try re-enables its report.
class RetryWait {
public:
    RetryWait(WSAEVENT event, Deadline deadline) : m_event(event), m_deadline(deadline) {}

    // Signalled: try the call again.
    WaitEnd AfterFailure() {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return WaitEnd::Failed;
        if (!m_reset) {
            m_reset = true;
            return WSAResetEvent(m_event) ? WaitEnd::Signalled : WaitEnd::Failed;
        }
        m_reset = false;
        return WaitServingPaint(m_event, m_deadline);
    }

private:
    WSAEVENT m_event;
    Deadline m_deadline;
    bool m_reset = false;
};

int Chunk(std::size_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

}  // namespace

Win32DeviceSocket::~Win32DeviceSocket() { Close(); }

bool Win32DeviceSocket::Create() {
    Close();
    // A layer that failed to start shows up as a socket that cannot be
    // created, and the next run tries again.
    m_layer.Start(MAKEWORD(2, 2));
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

ConnectResult Win32DeviceSocket::Connect(DeviceAddress address, std::uint16_t port,
                                         WaitLimit limit) {
    if (m_socket == INVALID_SOCKET) return ConnectResult::Failed;
    const Deadline deadline = DeadlineAfter(limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address.networkOrder;
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return ConnectResult::Connected;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return ConnectResult::Failed;
    for (;;) {
        switch (WaitServingPaint(m_event, deadline)) {
        case WaitEnd::Signalled:
            break;
        case WaitEnd::TimedOut:
            return ConnectResult::TimedOut;
        case WaitEnd::Failed:
            return ConnectResult::Failed;
        }
        WSANETWORKEVENTS reports;
        if (WSAEnumNetworkEvents(m_socket, m_event, &reports) != 0) return ConnectResult::Failed;
        if (reports.lNetworkEvents & FD_CONNECT) {
            switch (reports.iErrorCode[FD_CONNECT_BIT]) {
            case 0:
                return ConnectResult::Connected;
            case WSAETIMEDOUT:  // the system gave up on an unanswered attempt first
                return ConnectResult::TimedOut;
            default:
                return ConnectResult::Failed;
            }
        }
    }
}

bool Win32DeviceSocket::Send(const std::uint8_t* data, std::size_t bytes, WaitLimit limit) {
    if (m_socket == INVALID_SOCKET) return false;
    // One deadline for the whole message: a peer that takes a little now and
    // then must not stretch the send beyond its limit.
    RetryWait retry(m_event, DeadlineAfter(limit));
    std::size_t sent = 0;
    while (sent < bytes) {
        const int n =
            send(m_socket, reinterpret_cast<const char*>(data + sent), Chunk(bytes - sent), 0);
        if (n != SOCKET_ERROR) {
            sent += static_cast<std::size_t>(n);
        } else if (retry.AfterFailure() != WaitEnd::Signalled) {
            return false;
        }
    }
    return true;
}

long Win32DeviceSocket::Receive(std::uint8_t* into, std::size_t capacity, WaitLimit limit) {
    if (m_socket == INVALID_SOCKET) return -1;
    const Deadline deadline = DeadlineAfter(limit);
    // A device that answers at once leaves no wait to paint in; painting
    // here, with the answer still on its way, shows the progress anyway.
    ServeOverduePaint(deadline);
    RetryWait retry(m_event, deadline);
    for (;;) {
        const int n = recv(m_socket, reinterpret_cast<char*>(into), Chunk(capacity), 0);
        if (n != SOCKET_ERROR) return n;
        switch (retry.AfterFailure()) {
        case WaitEnd::Signalled:
            break;
        case WaitEnd::TimedOut:
            return kReceiveTimedOut;
        case WaitEnd::Failed:
            return -1;
        }
    }
}

bool Win32DeviceSocket::HasInput() {
    u_long waiting = 0;
    return m_socket != INVALID_SOCKET && ioctlsocket(m_socket, FIONREAD, &waiting) == 0 &&
           waiting > 0;
}

bool Win32DeviceSocket::InputArrives(WaitLimit limit) {
    if (m_socket == INVALID_SOCKET) return false;
    RetryWait retry(m_event, DeadlineAfter(limit));
    for (;;) {
        // A peek tells a closed connection (0) from one with nothing yet
        // (would block), leaves the bytes for Receive, and re-arms the read
        // report that the wait below depends on.
        char first;
        const int n = recv(m_socket, &first, 1, MSG_PEEK);
        if (n != SOCKET_ERROR) return n > 0;
        if (retry.AfterFailure() != WaitEnd::Signalled) return false;
    }
}

void Win32DeviceSocket::Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    if (m_event != WSA_INVALID_EVENT) WSACloseEvent(m_event);
    m_socket = INVALID_SOCKET;
    m_event = WSA_INVALID_EVENT;
}

}  // namespace korvane::win32
