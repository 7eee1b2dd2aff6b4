#pragma once

#include <ctime>

#include "platform/FirmwareFile.h"

namespace korvane::posix {

class PosixFirmwareFile final : public FirmwareFile {
public:
    PosixFirmwareFile() = default;
    PosixFirmwareFile(const PosixFirmwareFile&) = delete;
    PosixFirmwareFile& operator=(const PosixFirmwareFile&) = delete;
    ~PosixFirmwareFile() { Close(); }

    bool Open(const char* path) override;
    bool Length(std::uint64_t& bytes) override;
    // -1 too when the file was written since it was opened (its length or
    // its time of modification changed): what was read may be part old,
    // part new. Here, unlike on Windows, nothing keeps another program from
    // writing; a file replaced by another under its name is read whole.
    long Read(std::uint8_t* into, std::uint32_t count) override;
    void Close() override;
    OpenFailure WhyNotOpened() const override { return m_whyNot; }

private:
    OpenFailure m_whyNot = OpenFailure::Unknown;
    int m_fd = -1;
    std::uint64_t m_length = 0;
    timespec m_modified{};
};

}  // namespace korvane::posix
