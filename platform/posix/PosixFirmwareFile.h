#pragma once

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
    long Read(std::uint8_t* into, std::uint32_t count) override;
    void Close() override;
    OpenFailure WhyNotOpened() const override { return m_whyNot; }

private:
    OpenFailure m_whyNot = OpenFailure::Unknown;
    int m_fd = -1;
    std::uint64_t m_length = 0;
};

}  // namespace korvane::posix
