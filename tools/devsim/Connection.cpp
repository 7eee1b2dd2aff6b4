/*
 * Serves one client connection to the device emulator. It reads fixed-size block messages, checks
 * each one against the image built so far, answers it, and may inject the device's configured
 * fault or an unrequested extra answer. OnReadable gathers bytes into m_message until a whole
 * message is there. HandleMessage then enforces the ordering rules, validates the message with the
 * current image length as its offset, appends the data and calls Answer. A false return tells the
 * caller to drop the connection. m_lastActivity feeds IdleDeadline, and WriteImage saves the
 * collected bytes to the device's output file.
 */
#include "tools/devsim/Connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "BuildSettings.h"
#include "tools/devsim/AddressText.h"
#include "tools/devsim/BlockAnswer.h"
#include "tools/devsim/BlockCheck.h"
#include "tools/devsim/Notes.h"
#include "tools/devsim/Pause.h"

namespace korvane::devsim {
namespace {

// Close, Silent and None map to a right answer here, because Answer handles Close and Silent
// before it calls this.
AnswerKind AnswerFor(TcpFault fault) {
    switch (fault) {
    case TcpFault::Split: return AnswerKind::Split;
    case TcpFault::WrongToken: return AnswerKind::WrongToken;
    case TcpFault::Short: return AnswerKind::Short;
    case TcpFault::Long: return AnswerKind::Long;
    default: return AnswerKind::Right;
    }
}

// FIONREAD counts bytes already received but not yet read. A failed ioctl counts as none waiting.
bool BytesWaiting(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

Connection::Connection(int fd, std::string peer, const Device& device, const Options& options,
                       ViolationLog& violations)
    : m_fd(fd),
      m_peer(std::move(peer)),
      m_device(device),
      m_options(options),
      m_violations(violations),
      m_lastActivity(Clock::now()) {
    // When extraAnswerAfter is 0, an unrequested answer at offset 0 goes out before the client has
    // sent anything.
    Note("connection from %s to %s", m_peer.c_str(), AddressText(m_device.address).c_str());
    // A failed write shows as a broken connection at the next read.
    if (m_options.extraAnswerAfter == 0) SendExtraAnswer(0);
}

Connection::~Connection() { ::close(m_fd); }

bool Connection::OnReadable() {
    // Asks only for the bytes still missing from the current message, so one read never takes
    // bytes of the next message: with 200 of 208 bytes filled, at most 8 are read.
    const ssize_t got = ::recv(m_fd, m_message + m_filled, sizeof m_message - m_filled, 0);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        Note("connection from %s broke: %s", m_peer.c_str(), std::strerror(errno));
        return false;
    }
    // The peer closed the connection. Ending partway through a message is a violation; ending
    // after whole blocks is not.
    if (got == 0) {
        if (m_filled > 0) {
            Violation(m_blocks + 1, "the connection ended after " + std::to_string(m_filled) +
                                        " of its " + std::to_string(kBlockMessageBytes) +
                                        " bytes");
        }
        Note("%s closed the connection after %u blocks", m_peer.c_str(), unsigned{m_blocks});
        return false;
    }
    m_lastActivity = Clock::now();
    m_filled += static_cast<std::size_t>(got);
    if (m_filled < sizeof m_message) return true;
    // Reset before handling, so that the next read starts a fresh message.
    m_filled = 0;
    return HandleMessage();
}

bool Connection::HandleMessage() {
    ++m_blocks;
    // After a faulty answer or no answer, the client must send nothing more, so any further block
    // is reported.
    if (m_clientMustStop) {
        Violation(m_blocks, "sent although block " + std::to_string(m_blocks - 1) +
                  " got a faulty answer or none");
        return false;
    }
    if (m_imageEnded) {
        Violation(m_blocks, "follows a short block, which can only be the last");
        return false;
    }
    if (m_image.size() >= kMaxImageBytes) {
        Violation(m_blocks,
                  "goes past the largest image, " + std::to_string(kMaxImageBytes) + " bytes");
        return false;
    }
    // The expected offset is the image length so far: after two full blocks it is twice
    // kBlockDataBytes.
    const std::uint32_t offset = static_cast<std::uint32_t>(m_image.size());
    const CheckedBlock block = CheckBlockMessage(m_message, kBuildDeviceSettings.mask, offset);
    if (!block.problem.empty()) {
        Violation(m_blocks, block.problem);
        return false;
    }
    m_image.insert(m_image.end(), block.data, block.data + block.dataBytes);
    // A block with fewer than kBlockDataBytes data bytes ends the image, and the check above
    // rejects any block after it.
    m_imageEnded = block.dataBytes < kBlockDataBytes;
    // kLastBlock targets the image's final block: a short one, or the block that fills
    // kMaxImageBytes exactly. Any other value names the block by its count, starting at 1.
    const bool faultHere = m_device.fault.block == kLastBlock
                               ? m_imageEnded || m_image.size() == kMaxImageBytes
                               : m_blocks == m_device.fault.block;
    const TcpFault fault = faultHere ? m_device.fault.kind : TcpFault::None;
    const bool goesOn = Answer(offset, fault);
    m_lastActivity = Clock::now();
    // No answer went out when silent, so there is nothing to come after.
    if (!goesOn || fault == TcpFault::Silent || m_blocks != m_options.extraAnswerAfter) {
        // The extra answer is sent only after the block whose count equals extraAnswerAfter.
        return goesOn;
    }
    return SendExtraAnswer(offset);
}

bool Connection::SendExtraAnswer(std::uint32_t offset) {
    // A write of its own, as a device would send it: whether it reaches the
    // client together with the answer before it is up to the network.
    const std::string when =
        m_blocks == 0 ? "before the first block" : "after block " + std::to_string(m_blocks);
    Note("sending %s an answer nobody asked for %s", m_peer.c_str(), when.c_str());
    return SendAnswer(m_fd, offset, AnswerKind::Right, 0);
}

Connection::Clock::time_point Connection::IdleDeadline() const {
    // A limit of zero or less turns the idle timeout off.
    if (m_options.idleLimitMs <= 0) return Clock::time_point::max();
    return m_lastActivity + std::chrono::milliseconds(m_options.idleLimitMs);
}

bool Connection::Answer(std::uint32_t offset, TcpFault fault) {
    if (fault == TcpFault::Close) {
        Note("closing instead of answering block %u from %s", unsigned{m_blocks}, m_peer.c_str());
        return false;
    }
    if (fault == TcpFault::Silent) {
        Note("not answering block %u from %s", unsigned{m_blocks}, m_peer.c_str());
        m_clientMustStop = true;
        return true;
    }
    // The delay comes before the check, so bytes the client sends during the delay are caught as a
    // block sent without waiting for its answer.
    if (m_options.delayMs > 0) PauseMs(m_options.delayMs);
    // Strictly one block at a time: nothing may come before the answer.
    if (BytesWaiting(m_fd)) {
        Violation(m_blocks, "more bytes arrived before the block was answered");
        return false;
    }
    const AnswerKind kind = AnswerFor(fault);
    // Every answer kind except Right, Split included, forbids further blocks.
    m_clientMustStop = kind != AnswerKind::Right;
    return SendAnswer(m_fd, offset, kind, m_options.splitPauseMs);
}

void Connection::Violation(std::uint32_t block, const std::string& what) {
    m_violations.Report("block " + std::to_string(block) + " from " + m_peer + ": " + what);
}

bool Connection::WriteImage() const {
    const char* path = m_device.output.c_str();
    // With no blocks the output file is not opened, so an earlier image there is not truncated.
    if (m_blocks == 0) {
        Note("no block from %s, %s left as it was", m_peer.c_str(), path);
        return true;
    }
    std::FILE* file = std::fopen(path, "wb");
    bool written = file != nullptr;
    if (written) {
        // An empty vector may hold no buffer at all, and fwrite wants one.
        written = m_image.empty() ||
                  std::fwrite(m_image.data(), 1, m_image.size(), file) == m_image.size();
        // fclose runs even when fwrite failed, and a failure of either one makes the write fail.
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        std::fprintf(stderr, "korvane-devsim: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    Note("%zu bytes written to %s", m_image.size(), path);
    return true;
}

}  // namespace korvane::devsim
