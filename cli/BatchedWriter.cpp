#include "cli/BatchedWriter.h"

#include <chrono>

namespace korvane::cli {
namespace {

constexpr std::chrono::milliseconds kLongestHold{100};

}  // namespace

BatchedWriter::BatchedWriter(int fd) : m_out(fd) {
    m_buffer.reserve(64 * 1024);
    m_flusher = std::thread([this] { FlushLater(); });
}

BatchedWriter::~BatchedWriter() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        FlushLocked();
    }
    m_pending.notify_one();
    m_flusher.join();
}

void BatchedWriter::Write(const std::string& text, bool urgent) {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool wasEmpty = m_buffer.empty();
    m_buffer += text;
    if (urgent) {
        FlushLocked();
    } else if (wasEmpty) {
        m_pending.notify_one();
    }
}

void BatchedWriter::FlushLocked() {
    if (m_buffer.empty()) return;
    m_out.Write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void BatchedWriter::FlushLater() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping) {
        m_pending.wait(hold, [this] { return m_stopping || !m_buffer.empty(); });
        if (m_stopping) break;
        // The first line of a batch waits at most this long.
        m_pending.wait_for(hold, kLongestHold, [this] { return m_stopping || m_buffer.empty(); });
        FlushLocked();
    }
}

}  // namespace korvane::cli
