/*
 * Runs each accepted connection on a thread of its own. The thread waits on the connection's
 * socket and on a shared stop eventfd, with the idle deadline as its timeout, then writes the
 * image and reports back. A finishing thread adds its device and result to a mutex-guarded list
 * and bumps the ended eventfd. The emulator's own thread, woken by that descriptor, calls
 * TakeEnded() to join those threads and drop them from the map Serving() looks in. StopAll()
 * writes the stop eventfd and joins whatever is left. Open() must come first, since every thread
 * polls m_stop.
 */
#include "tools/devsim/ConnectionThreads.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <utility>

#include "tools/devsim/Connection.h"
#include "tools/devsim/Notes.h"

namespace korvane::devsim {
namespace {

// The time left, as ppoll() takes it. A deadline already past gives zero, so ppoll() returns at
// once and the idle check drops the connection; 1.5 s left gives {1, 500000000}.
timespec TimeUntil(Connection::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - Connection::Clock::now());
    if (left.count() <= 0) return timespec{0, 0};
    return timespec{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
}

// Takes what comes until the connection ends, stays idle past the limit, or
// `stopFd` turns readable.
void TakeUntilTheEnd(Connection& connection, int stopFd, int idleLimitMs) {
    // Fixed slots, so the revents below are read from the same positions the descriptors were put
    // in.
    enum : std::size_t { kConnectionSlot, kStopSlot, kSlots };
    for (;;) {
        pollfd waits[kSlots] = {};
        waits[kConnectionSlot] = {connection.Fd(), POLLIN, 0};
        waits[kStopSlot] = {stopFd, POLLIN, 0};
        // Asked anew on every turn, since bytes taken and answers sent move the deadline on.
        const auto idleDeadline = connection.IdleDeadline();
        const bool idleLimited = idleDeadline != Connection::Clock::time_point::max();
        const timespec idleLeft = idleLimited ? TimeUntil(idleDeadline) : timespec{};
        // Without a limit the timeout is null, and ppoll() waits until the socket or the stop
        // descriptor turns readable.
        if (::ppoll(waits, kSlots, idleLimited ? &idleLeft : nullptr, nullptr) < 0) {
            // An interrupted wait starts over, with the time left worked out again.
            if (errno == EINTR) continue;
            std::perror("korvane-devsim: poll failed");
            return;
        }
        // The stop is looked at first, so that it ends the wait even while bytes are still coming.
        if (waits[kStopSlot].revents != 0) return;
        // Any event, hang-up and error included, goes to OnReadable(), which finds out from the
        // read whether the connection is over.
        if (waits[kConnectionSlot].revents != 0) {
            if (!connection.OnReadable()) return;
        } else if (idleLimited && Connection::Clock::now() >= idleDeadline) {
            // A connection that never sends would keep every later one to
            // its device waiting in the backlog for ever.
            Note("dropped the connection from %s: nothing came for %g s",
                 connection.Peer().c_str(), idleLimitMs / 1000.0);
            return;
        }
    }
}

}  // namespace

bool ConnectionThreads::Open() {
    // m_stop is never read, so once written it stays readable to every thread, later ones
    // included. m_ended is read by TakeEnded(), which must not block when the counter is already
    // drained.
    m_stop.Reset(::eventfd(0, EFD_CLOEXEC));
    m_ended.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // When either call fails, errno is left as eventfd() set it, for the caller to report.
    return m_stop.Get() >= 0 && m_ended.Get() >= 0;
}

// Joining here keeps a still-joinable std::thread from being destroyed, which would end the
// process.
ConnectionThreads::~ConnectionThreads() { StopAll(); }

void ConnectionThreads::Start(std::size_t device, int fd, std::string peer,
                              const Options& options, ViolationLog& violations) {
    // A copy for the error message, since `peer` is moved into the thread.
    const std::string who = peer;
    try {
        // `options` and `violations` are taken by reference, so they must outlive every thread;
        // the destructor's StopAll() joins them all first.
        std::thread thread([this, device, fd, peer = std::move(peer), &options, &violations] {
            bool written = false;
            {
                Connection connection(fd, peer, options.devices[device], options, violations);
                TakeUntilTheEnd(connection, m_stop.Get(), options.idleLimitMs);
                written = connection.WriteImage();
            }  // closed before its device takes the next connection
            // Reported only once the Connection is gone, so the device is marked free with its
            // socket already closed.
            Finish(device, written);
        });
        // Keyed by device, which is what Serving() looks up to keep one connection per device.
        m_threads.emplace(device, std::move(thread));
    } catch (const std::system_error& error) {
        ::close(fd);
        std::fprintf(stderr, "korvane-devsim: cannot serve the connection from %s: %s\n",
                     who.c_str(), error.what());
    }
}

void ConnectionThreads::Finish(std::size_t device, bool imageWritten) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Under the lock, since the emulator's thread may be swapping the list out in TakeEnded()
        // at the same moment.
        m_endedList.push_back({device, imageWritten});
    }
    // Adds one to the eventfd counter, which makes EndedFd() readable.
    const std::uint64_t one = 1;
    // Cannot fail short of the counter's overflow, which needs 2^64 connections.
    (void)!::write(m_ended.Get(), &one, sizeof one);
}

std::vector<ConnectionThreads::Ended> ConnectionThreads::TakeEnded() {
    std::uint64_t count = 0;
    (void)!::read(m_ended.Get(), &count, sizeof count);  // only to make it unreadable again
    std::vector<Ended> ended;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Taken whole under the lock, so the joins below run without holding it.
        ended.swap(m_endedList);
    }
    for (const Ended& end : ended) {
        // Start() put the thread in the map on this same thread before TakeEnded() could run, so
        // find() cannot miss a listed device.
        const auto thread = m_threads.find(end.device);
        // The thread has already called Finish(), so the join waits only for it to return.
        thread->second.join();
        m_threads.erase(thread);
    }
    return ended;
}

bool ConnectionThreads::StopAll() {
    // Only when Open() made the descriptor.
    if (m_stop.Get() >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_stop.Get(), &one, sizeof one);
    }
    for (auto& [device, thread] : m_threads) thread.join();
    m_threads.clear();
    bool allWritten = true;
    // Every thread is joined, so the list is read without the lock. It holds only the connections
    // that ended since the last TakeEnded(), and an empty list yields true.
    for (const Ended& end : m_endedList) allWritten = allWritten && end.imageWritten;
    m_endedList.clear();
    return allWritten;
}

}  // namespace korvane::devsim
