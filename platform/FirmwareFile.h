// The file side of the platform seam, as the update run uses it.
#pragma once

#include <cstdint>

namespace korvane {

// A path exactly as the platform names files: bytes on POSIX, where a name
// need not be valid in any encoding, UTF-16 on Windows.
#if defined(_WIN32)
using NativePathChar = wchar_t;
#else
using NativePathChar = char;
#endif

// The file a run reads, and the text a run shows for it. The core only shows
// `shown` and hands `native` on, so every name that exists can be opened.
struct FirmwarePath {
    const NativePathChar* native;
    const char16_t* shown;
};

// Why Open said no, for a front end that tells a person; the product's
// texts say only that the file could not be opened.
enum class OpenFailure { Unknown, NoSuchFile, IsFolder, NotPlainFile, PermissionDenied };

class FirmwareFile {
public:
    // Read-only and shared with nobody; false for a folder or anything that
    // is not a plain readable file.
    virtual bool Open(const NativePathChar* path) = 0;
    // After Open said no: why, where the platform can tell.
    virtual OpenFailure WhyNotOpened() const { return OpenFailure::Unknown; }
    // The open file's length; false when it cannot be learnt.
    virtual bool Length(std::uint64_t& bytes) = 0;
    // One read from the start of the file: the count read, or -1 on an error.
    virtual long Read(std::uint8_t* into, std::uint32_t count) = 0;
    // Harmless when nothing is open.
    virtual void Close() = 0;

protected:
    ~FirmwareFile() = default;
};

}  // namespace korvane
