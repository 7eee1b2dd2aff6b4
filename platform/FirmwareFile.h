// The file side of the platform seam, as the update run uses it.
#pragma once

#include <cstdint>

namespace korvane {

class FirmwareFile {
public:
    // Read-only and shared with nobody; false for a folder or anything that
    // is not a plain readable file.
    virtual bool Open(const char16_t* path) = 0;
    virtual std::uint64_t Length() = 0;
    // One read from the start of the file: the count read, or -1 on an error.
    virtual long Read(std::uint8_t* into, std::uint32_t count) = 0;
    // Harmless when nothing is open.
    virtual void Close() = 0;

protected:
    ~FirmwareFile() = default;
};

}  // namespace korvane
