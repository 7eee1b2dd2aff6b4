/*
 * Replaces a file by writing the content into a hidden temporary beside it, syncing and closing
 * that, renaming it over the target, and finally syncing the folder. The first step that fails
 * decides the reason. Its errno is saved and put back after the cleanup calls, so Fail describes
 * that step and not the unlink or close that follows it.
 */
#include "platform/posix/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::posix {
namespace {

// Gives the folder used for the temporary and for the final sync: "a.bin" gives ".", "/a.bin"
// gives "/", and "x/y/a.bin" gives "x/y".
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Fail(const std::string& path, const char* doing, std::string& why) {
    why = "cannot write '" + path + "': " + doing + ": " + std::strerror(errno);
    return false;
}

bool WriteAll(int fd, const std::string& content) {
    const char* next = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        // A write that a signal interrupts is retried, while a return of zero or any other error
        // ends the attempt.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= std::size_t(written);
    }
    return true;
}

// A hidden name beside the target's, unique among live processes by the PID;
// O_EXCL takes the next one where another writer in this process holds it.
int CreateTemporary(const std::string& path, std::string& temporary) {
    // For "fw/a.bin" in process 412, the names tried are "fw/.a.bin.412-0.tmp", then
    // "fw/.a.bin.412-1.tmp", and so on.
    const std::string stem = FolderOf(path) + "/." + NameOf(path) + "." + std::to_string(::getpid());
    for (unsigned attempt = 0;; ++attempt) {
        temporary = stem + "-" + std::to_string(attempt) + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only EEXIST moves on to the next name; any other failure returns -1 with errno left for
        // the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& why) {
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) return Fail(path, "cannot create a temporary file beside it", why);

    const char* failed = nullptr;
    int error = 0;
    if (!WriteAll(fd, content)) {
        failed = "cannot write the temporary file";
    } else if (::fsync(fd) != 0) {
        failed = "cannot sync the temporary file";
    }
    // The errno is saved here because close() below may overwrite it.
    if (failed != nullptr) error = errno;
    // close() reports what a network file system deferred.
    if (::close(fd) != 0 && failed == nullptr) {
        failed = "cannot close the temporary file";
        error = errno;
    }
    // rename swaps the target in one step only within a single file system, which the shared
    // folder ensures.
    if (failed == nullptr && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = "cannot rename the temporary file over it";
        error = errno;
    }
    if (failed != nullptr) {
        ::unlink(temporary.c_str());
        // The unlink may change errno, so the saved value is restored before Fail reads it.
        errno = error;
        return Fail(path, failed, why);
    }

    // Without this a power cut may bring back the old name's file.
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By this point rename has consumed the temporary, so a failure here leaves the file replaced
    // and no temporary behind.
    if (folder < 0 || ::fsync(folder) != 0) {
        error = errno;
        if (folder >= 0) ::close(folder);
        errno = error;
        return Fail(path, "replaced, but its folder cannot be synced", why);
    }
    ::close(folder);
    return true;
}

}  // namespace korvane::posix
