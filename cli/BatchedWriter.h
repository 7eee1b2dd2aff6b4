// Output for a reader that is not a person watching: what is written is
// gathered and passed on in batches, none later than 100 ms after it came,
// so that thousands of progress lines cost a few writes. What may be
// followed by a long wait, and the verdict, pass at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cli/TextOutput.h"

namespace korvane::cli {

class BatchedWriter {
public:
    explicit BatchedWriter(int fd);
    BatchedWriter(const BatchedWriter&) = delete;
    BatchedWriter& operator=(const BatchedWriter&) = delete;
    ~BatchedWriter();  // writes what is left

    // `urgent`: this and everything before it is written now.
    void Write(const std::string& text, bool urgent);

private:
    void FlushLocked();
    void FlushLater();

    DescriptorWriter m_out;
    std::mutex m_lock;
    std::condition_variable m_pending;
    std::string m_buffer;
    bool m_stopping = false;
    std::thread m_flusher;
};

}  // namespace korvane::cli
