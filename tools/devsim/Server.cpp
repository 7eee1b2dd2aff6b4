#include "tools/devsim/Server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/devsim/AddressText.h"
#include "tools/devsim/ConnectionThreads.h"
#include "tools/devsim/DiscoveryResponder.h"
#include "tools/devsim/Notes.h"
#include "tools/devsim/RefusalWatch.h"
#include "tools/devsim/TcpPorts.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

// The stop signals stay blocked except inside ppoll(), so that one arriving
// between the check and the wait cannot be missed. The connections' threads
// inherit the block and never see them.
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

// A fleet holds two sockets for each device, more than the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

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

// Opened without truncating, and removed again when it did not exist, so
// that the image of an earlier run stays until a new one replaces it.
// Non-blocking, so that a FIFO without a reader cannot hold up the start.
bool CanWrite(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

bool CreateReadyFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    return file != nullptr && std::fclose(file) == 0;
}

const char* PortState(TcpFault fault) {
    return fault == TcpFault::Refuse         ? "refusing connections on"
           : fault == TcpFault::Unresponsive ? "ignoring connections on"
                                             : "listening on";
}

bool Accepts(TcpFault fault) {
    return fault != TcpFault::Refuse && fault != TcpFault::Unresponsive;
}

// The device an attempt seen on the raw socket was for, if it is one that
// does not accept: options.devices.size() when none.
std::size_t NotAccepting(const Options& options, in_addr to) {
    const auto& devices = options.devices;
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) {
        return !Accepts(d.fault.kind) &&
               (d.address.s_addr == to.s_addr || d.address.s_addr == htonl(INADDR_ANY));
    });
    return static_cast<std::size_t>(found - devices.begin());
}

}  // namespace

int Serve(const Options& options) {
    const sigset_t waitMask = BlockStopSignals();
    if (options.quiet) SilenceNotes();
    RaiseDescriptorLimit();
    ViolationLog violations;
    const auto& devices = options.devices;
    // Found out now rather than after a whole run has been taken.
    if (!options.outputDir.empty() && ::mkdir(options.outputDir.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        return RuntimeError("cannot make " + options.outputDir);
    }
    for (const Device& device : devices) {
        if (!CanWrite(device.output)) return RuntimeError("cannot write " + device.output);
    }

    TcpPorts tcp;
    if (!OpenTcpPorts(options, tcp)) return kExitRuntimeError;
    const bool anyRefusing = std::any_of(devices.begin(), devices.end(), [](const Device& d) {
        return d.fault.kind == TcpFault::Refuse;
    });
    const bool anyNotAccepting = std::any_of(devices.begin(), devices.end(), [](const Device& d) {
        return !Accepts(d.fault.kind);
    });
    // Opened once the emulator's own connections into the full queues are
    // over. For the unresponsive devices only to show the attempts: their
    // SYNs are dropped whether seen or not.
    RefusalWatch refusals;
    if (anyNotAccepting && !refusals.Open() && anyRefusing) {
        return RuntimeError("--fault refuse needs a raw socket to see the refused attempts");
    }

    LogFile udpLog;
    std::optional<DiscoveryResponder> responder;
    std::vector<int> udpFds;
    if (options.discovery) {
        if (!options.udpLog.empty() && !udpLog.OpenForAppending(options.udpLog)) {
            return RuntimeError("cannot open " + options.udpLog);
        }
        std::string where;
        if (!responder.emplace(options, udpLog.Get(), violations).Open(where)) {
            return RuntimeError("cannot bind UDP " + where);
        }
        udpFds = responder->Fds();
        Note("answering discovery on UDP %s",
             AddressText(options.udpBindAddress, htons(options.udpPort)).c_str());
    }
    // Declared after everything the connections use, so that they end first.
    ConnectionThreads connections;
    if (!connections.Open()) return RuntimeError("cannot make an eventfd");
    if (!options.readyFile.empty() && !CreateReadyFile(options.readyFile)) {
        return RuntimeError("cannot create " + options.readyFile);
    }
    for (const Device& device : devices) {
        Note("%s TCP %s", PortState(device.fault.kind),
             AddressText(device.address, htons(options.port)).c_str());
    }

    // With --once, a device is done after its one connection or attempt.
    std::vector<bool> done(devices.size());
    bool imagesWritten = true;
    // Where each source sits in the poll set: the fixed ones first, then
    // the discovery sockets, then the devices' ports in their order.
    enum : std::size_t { kEndedSlot, kRefusalSlot, kFirstUdpSlot };
    const std::size_t firstPortSlot = kFirstUdpSlot + udpFds.size();
    std::vector<pollfd> waits;
    while (imagesWritten && g_stopRequested == 0 &&
           !(options.once && std::all_of(done.begin(), done.end(), [](bool d) { return d; }))) {
        waits.assign(firstPortSlot + devices.size(), pollfd{-1, POLLIN, 0});
        waits[kEndedSlot].fd = connections.EndedFd();
        waits[kRefusalSlot].fd = refusals.Fd();
        for (std::size_t k = 0; k < udpFds.size(); ++k) waits[kFirstUdpSlot + k].fd = udpFds[k];
        // A device serves one connection at a time: later ones wait in its backlog.
        for (std::size_t d = 0; d < devices.size(); ++d) {
            const bool accepting =
                Accepts(devices[d].fault.kind) && !connections.Serving(d) && !done[d];
            if (accepting) waits[firstPortSlot + d].fd = tcp.sockets[d].Get();
        }
        if (::ppoll(waits.data(), waits.size(), nullptr, &waitMask) < 0) {
            if (errno == EINTR) continue;
            return RuntimeError("poll failed");
        }

        if (waits[kEndedSlot].revents != 0) {
            for (const ConnectionThreads::Ended& ended : connections.TakeEnded()) {
                done[ended.device] = options.once;
                imagesWritten = imagesWritten && ended.imageWritten;
            }
        }
        sockaddr_in from{};
        in_addr to{};
        if (waits[kRefusalSlot].revents != 0 && refusals.ReadAttempt(options.port, from, to)) {
            const std::size_t d = NotAccepting(options, to);
            if (d < devices.size()) {
                Note("%s from %s to %s",
                     devices[d].fault.kind == TcpFault::Refuse ? "refused a connection"
                                                                : "ignored a connection attempt",
                     AddressText(from.sin_addr, from.sin_port).c_str(),
                     AddressText(to, htons(options.port)).c_str());
                done[d] = options.once;
            }
        }
        for (std::size_t k = 0; k < udpFds.size(); ++k) {
            if (waits[kFirstUdpSlot + k].revents != 0) responder->OnReadable(k);
        }
        for (std::size_t d = 0; d < devices.size(); ++d) {
            if (waits[firstPortSlot + d].revents == 0) continue;
            sockaddr_in peer{};
            socklen_t peerBytes = sizeof peer;
            const int fd = ::accept4(tcp.sockets[d].Get(), reinterpret_cast<sockaddr*>(&peer),
                                     &peerBytes, SOCK_CLOEXEC);
            if (fd < 0) continue;  // the peer gave up already, or out of descriptors for now
            // The split answer's first part must leave before the pause.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connections.Start(d, fd, AddressText(peer.sin_addr, peer.sin_port), options, violations);
        }
    }
    if (!connections.StopAll() || !imagesWritten) return kExitRuntimeError;
    return violations.Any() ? kExitViolations : kExitClean;
}

}  // namespace korvane::devsim
