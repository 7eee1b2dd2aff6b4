#include "cli/BatchedWriter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <poll.h>

#include "cli/Threads.h"

namespace korvane::cli {
namespace {

constexpr std::chrono::milliseconds kLongestHold{100};
// What a reader that does not keep up may leave in memory: the texts of
// dozens of whole updates. Past it, the run waits for the reader rather
// than take memory without end.
constexpr std::size_t kMostHeld = 16 * 1024 * 1024;

// A write of at most PIPE_BUF to a descriptor that polls writable does not
// block: a pipe then has a page free, and a file or terminal takes it.
bool TakesAtOnce(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    return ::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0;
}

}  // namespace

BatchedWriter::BatchedWriter(int fd) : m_out(fd) {
    m_buffer.reserve(64 * 1024);
    TryStartThread(m_writer, [this] { WriteLater(); });
}

BatchedWriter::~BatchedWriter() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_pending.notify_one();
    if (m_writer.joinable()) m_writer.join();
    m_out.Write(m_buffer.data(), m_buffer.size());  // only without a writer
}

void BatchedWriter::Write(const std::string& text, bool urgent) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_writer.joinable()) {  // no thread could be started: as it comes
        m_out.Write(text.data(), text.size());
        return;
    }
    m_room.wait(hold, [this] { return m_buffer.size() < kMostHeld; });
    const bool wasEmpty = m_buffer.empty();
    m_buffer += text;
    if (urgent) {
        m_urgent = true;
        if (!m_writing) WriteWhileTakenAtOnce();
    }
    if (wasEmpty || urgent) m_pending.notify_one();
}

void BatchedWriter::WriteWhileTakenAtOnce() {
    std::size_t written = 0;
    while (written < m_buffer.size() && TakesAtOnce(m_out.fd())) {
        const std::size_t piece = std::min<std::size_t>(PIPE_BUF, m_buffer.size() - written);
        m_out.Write(m_buffer.data() + written, piece);
        written += piece;
    }
    m_buffer.erase(0, written);
    if (m_buffer.empty()) m_urgent = false;
}

void BatchedWriter::WriteLater() {
    std::string writing;
    writing.reserve(64 * 1024);
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_pending.wait(hold, [this] { return m_stopping || !m_buffer.empty(); });
        if (m_buffer.empty()) return;  // stopping, with everything written
        // The first line of a batch waits at most this long.
        m_pending.wait_for(hold, kLongestHold, [this] { return m_stopping || m_urgent; });
        writing.swap(m_buffer);
        m_urgent = false;
        m_writing = true;
        hold.unlock();
        m_room.notify_all();
        m_out.Write(writing.data(), writing.size());
        writing.clear();
        hold.lock();
        m_writing = false;
    }
}

}  // namespace korvane::cli
