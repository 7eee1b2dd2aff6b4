// A file that a reader finds old or new, never half-written, even after a
// crash or a power cut.
#pragma once

#include <string>

namespace korvane::posix {

// Replaces the file at `path` with `content`: written whole into a temporary
// file in the same folder, synced, renamed over `path`, and the folder synced.
// False, with a reason naming the path, when a step fails. When the rename or
// a step before it fails, `path` is as it was and no temporary file is left;
// when only the folder's sync fails, `path` is replaced, and the reason says so.
// A new file gets the permissions the umask allows.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& why);

}  // namespace korvane::posix
