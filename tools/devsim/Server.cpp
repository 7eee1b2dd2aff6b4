#include "tools/devsim/Server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/devsim/AddressText.h"
#include "tools/devsim/Connection.h"
#include "tools/devsim/DiscoveryResponder.h"
#include "tools/devsim/RefusalWatch.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

// The stop signals stay blocked except inside ppoll(), so that one arriving
// between the check and the wait cannot be missed.
sigset_t BlockStopSignals() {
    struct sigaction action{};
    action.sa_handler = RequestStop;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stop, &previous);
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGTERM);
    return previous;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

class LogFile {
public:
    ~LogFile() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    bool OpenForAppending(const std::string& path) {
        m_file = std::fopen(path.c_str(), "a");
        return m_file != nullptr;
    }
    std::FILE* Get() const { return m_file; }

private:
    std::FILE* m_file = nullptr;
};

int RuntimeError(const std::string& what) {
    std::fprintf(stderr, "korvane-devsim: %s: %s\n", what.c_str(), std::strerror(errno));
    return kExitRuntimeError;
}

bool Bind(int fd, in_addr address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool CreateReadyFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    return file != nullptr && std::fclose(file) == 0;
}

}  // namespace

int Serve(const Options& options) {
    const sigset_t waitMask = BlockStopSignals();
    ViolationLog violations;
    const bool refusing = options.fault == TcpFault::Refuse;
    const std::string tcpAddress = AddressText(options.bindAddress, htons(options.port));

    Descriptor tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (tcp.Get() < 0) return RuntimeError("cannot create the TCP socket");
    // A restart right after a run must not wait for the old connection's TIME_WAIT.
    const int on = 1;
    ::setsockopt(tcp.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!Bind(tcp.Get(), options.bindAddress, options.port)) {
        return RuntimeError("cannot bind TCP " + tcpAddress);
    }
    RefusalWatch refusals;
    if (refusing) {
        if (!refusals.Open()) {
            return RuntimeError("--fault refuse needs a raw socket to see the refused attempts");
        }
    } else if (::listen(tcp.Get(), 16) != 0) {
        return RuntimeError("cannot listen on TCP " + tcpAddress);
    }

    Descriptor udp;
    LogFile udpLog;
    std::optional<DiscoveryResponder> responder;
    if (options.discovery) {
        const std::string udpAddress =
            AddressText(options.udpBindAddress, htons(options.udpPort));
        udp.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        if (udp.Get() < 0) return RuntimeError("cannot create the UDP socket");
        ::setsockopt(udp.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        if (!Bind(udp.Get(), options.udpBindAddress, options.udpPort)) {
            return RuntimeError("cannot bind UDP " + udpAddress);
        }
        if (!options.udpLog.empty() && !udpLog.OpenForAppending(options.udpLog)) {
            return RuntimeError("cannot open " + options.udpLog);
        }
        responder.emplace(udp.Get(), options.udpPort, options.udpFault, udpLog.Get(), violations);
        std::printf("korvane-devsim: answering discovery on UDP %s\n", udpAddress.c_str());
    }
    if (!options.readyFile.empty() && !CreateReadyFile(options.readyFile)) {
        return RuntimeError("cannot create " + options.readyFile);
    }
    std::printf("korvane-devsim: %s TCP %s\n",
                refusing ? "refusing connections on" : "listening on", tcpAddress.c_str());

    std::unique_ptr<Connection> connection;
    bool done = false;
    while (!done && g_stopRequested == 0) {
        // One connection at a time: later ones wait in the backlog.
        pollfd waits[2] = {};
        waits[0].fd = connection ? connection->Fd() : refusing ? refusals.Fd() : tcp.Get();
        waits[0].events = POLLIN;
        waits[1].fd = responder ? udp.Get() : -1;
        waits[1].events = POLLIN;
        if (::ppoll(waits, 2, nullptr, &waitMask) < 0) {
            if (errno == EINTR) continue;
            return RuntimeError("poll failed");
        }
        if (waits[1].revents != 0) responder->OnReadable();
        if (waits[0].revents == 0) continue;

        if (connection) {
            if (connection->OnReadable()) continue;
            if (!connection->WriteImage()) return kExitRuntimeError;
            connection.reset();
            done = options.once;
        } else if (refusing) {
            sockaddr_in from{};
            if (!refusals.ReadAttempt(options.bindAddress, options.port, from)) continue;
            std::printf("korvane-devsim: refused a connection from %s\n",
                        AddressText(from.sin_addr, from.sin_port).c_str());
            done = options.once;
        } else {
            sockaddr_in peer{};
            socklen_t peerBytes = sizeof peer;
            const int fd = ::accept4(tcp.Get(), reinterpret_cast<sockaddr*>(&peer), &peerBytes,
                                     SOCK_CLOEXEC);
            if (fd < 0) continue;  // the peer gave up already, or out of descriptors for now
            // The split answer's first part must leave before the pause.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connection = std::make_unique<Connection>(
                fd, AddressText(peer.sin_addr, peer.sin_port), options, violations);
        }
    }
    if (connection && !connection->WriteImage()) return kExitRuntimeError;
    return violations.Any() ? kExitViolations : kExitClean;
}

}  // namespace korvane::devsim
