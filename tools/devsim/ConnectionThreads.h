// Every connection served on a thread of its own, so that a device that is
// slow or silent on purpose holds up no other device.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/Options.h"
#include "tools/devsim/OwnedFd.h"
#include "tools/devsim/Violations.h"

namespace korvane::devsim {

class ConnectionThreads {
public:
    struct Ended {
        std::size_t device;  // index into Options::devices
        bool imageWritten;   // false: writing the image failed
    };

    // False, with errno set, when the descriptors the threads are woken by
    // cannot be made.
    bool Open();
    ~ConnectionThreads();

    // Serves `fd` until it ends; one connection per device at a time. When
    // no thread can be started for it, says why on stderr and closes it.
    void Start(std::size_t device, int fd, std::string peer, const Options& options,
               ViolationLog& violations);
    // Whether the device's connection is still being served.
    bool Serving(std::size_t device) const { return m_threads.count(device) != 0; }
    // Readable once a connection has ended.
    int EndedFd() const { return m_ended.Get(); }
    std::vector<Ended> TakeEnded();
    // Ends the connections still open, each writing its image; false when
    // writing one failed.
    bool StopAll();

private:
    void Finish(std::size_t device, bool imageWritten);

    OwnedFd m_stop;   // readable once every connection is to end
    OwnedFd m_ended;  // counts the connections that ended
    // Only the emulator's own thread starts, joins and counts the threads.
    std::map<std::size_t, std::thread> m_threads;
    std::mutex m_mutex;  // for the list, which the connections' threads add to
    std::vector<Ended> m_endedList;
};

}  // namespace korvane::devsim
