// Output for a reader that is not a person watching: what is written is
// gathered and passed on in batches, none later than 100 ms after it came,
// so that thousands of progress lines cost a few writes. What may be
// followed by a long wait, and the verdict, pass at once.
//
// A reader that does not keep up (a pipe read only at the end) must not
// hold up the update: the writes are a thread's of their own, and the run
// only hands its texts over. Where stdout takes them at once (a terminal,
// a file, a pipe with room), the urgent ones are written by the caller, so
// that they keep their order with what it then writes to stderr.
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
    ~BatchedWriter();  // writes what is left, waiting for the reader if it must

    // `urgent`: this and everything before it is passed on now.
    void Write(const std::string& text, bool urgent);

private:
    void WriteWhileTakenAtOnce();
    void WriteLater();

    DescriptorWriter m_out;
    std::mutex m_lock;
    std::condition_variable m_pending;
    std::condition_variable m_room;
    std::string m_buffer;
    bool m_urgent = false;
    bool m_writing = false;  // the writer's thread is in a write, unlocked
    bool m_stopping = false;
    std::thread m_writer;
};

}  // namespace korvane::cli
