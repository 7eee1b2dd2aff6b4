#include "tools/devsim/BlockAnswer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "BuildSettings.h"
#include "tools/devsim/Pause.h"

namespace korvane::devsim {
namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::send(fd, data, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool SendAnswer(int fd, std::uint32_t offset, AnswerKind kind, int splitPauseMs) {
    // One spare byte in front, so that the long answer is the right one with
    // a byte more and still ends in the token: only its length is wrong.
    std::uint8_t buffer[1 + kBlockReplyBytes] = {};
    std::uint8_t* answer = buffer + 1;
    // The client looks only at the last six bytes; the echoed offset is for
    // whoever reads a capture.
    answer[0] = static_cast<std::uint8_t>(offset >> 24);
    answer[1] = static_cast<std::uint8_t>(offset >> 16);
    answer[2] = static_cast<std::uint8_t>(offset >> 8);
    answer[3] = static_cast<std::uint8_t>(offset);
    std::memcpy(answer + kBlockReplyBytes - kAckTokenBytes, kBuildDeviceSettings.ackToken, kAckTokenBytes);

    switch (kind) {
    case AnswerKind::Right:
        return WriteAll(fd, answer, kBlockReplyBytes);
    case AnswerKind::Split: {
        const std::size_t first = kBlockReplyBytes / 2;
        if (!WriteAll(fd, answer, first)) return false;
        PauseMs(splitPauseMs);
        return WriteAll(fd, answer + first, kBlockReplyBytes - first);
    }
    case AnswerKind::WrongToken:
        answer[kBlockReplyBytes - 1] ^= 0xFF;
        return WriteAll(fd, answer, kBlockReplyBytes);
    case AnswerKind::Short:
        return WriteAll(fd, answer + 1, kBlockReplyBytes - 1);
    case AnswerKind::Long:
        return WriteAll(fd, buffer, sizeof buffer);
    }
    return false;
}

}  // namespace korvane::devsim
