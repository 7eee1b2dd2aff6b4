// Every connection served on a thread of its own, so that a device that is
// slow or silent on purpose holds up no other device.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/devsim/Descriptor.h"
#include "tools/devsim/Options.h"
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

    // Serves `fd` until it ends; one connection per device at a time. False,
    // after saying why on stderr, when no thread can be started for it.
    bool Start(std::size_t device, int fd, std::string peer, const Options& options,
               ViolationLog& violations);
    // Readable once a connection has ended.
    int EndedFd() const { return m_ended.Get(); }
    std::vector<Ended> TakeEnded();
    // Ends the connections still open, each writing its image; false when
    // writing one failed.
    bool StopAll();

private:
    void Finish(std::size_t device, bool imageWritten);

    Descriptor m_stop;   // readable once every connection is to end
    Descriptor m_ended;  // counts the connections that ended
    std::mutex m_mutex;
    std::map<std::size_t, std::thread> m_threads;
    std::vector<Ended> m_endedList;
};

}  // namespace korvane::devsim
