// The device's answer to one accepted block, right or deliberately wrong.
#pragma once

#include <cstdint>

namespace korvane::devsim {

enum class AnswerKind { Right, Split, WrongToken, Short, Long };

// False when the connection broke while writing.
bool SendAnswer(int fd, std::uint32_t offset, AnswerKind kind, int splitPauseMs);

}  // namespace korvane::devsim
