#pragma once

namespace korvane::posix {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed. Started
// with one of them closed, a program would otherwise get it for its first
// socket, and everything it writes to stdout or stderr would go to the peer.
// False when /dev/null cannot be opened.
bool OpenMissingStandardDescriptors();

}  // namespace korvane::posix
