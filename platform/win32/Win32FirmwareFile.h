/*
 * Reads a firmware file through one Win32 handle that the object alone owns: Open closes any
 * earlier handle first, Length and Read fail while none is open, and destruction closes it.
 */
#pragma once

#include <windows.h>

#include "platform/FirmwareFile.h"

namespace korvane::win32 {

class Win32FirmwareFile final : public FirmwareFile {
public:
    Win32FirmwareFile() = default;
    Win32FirmwareFile(const Win32FirmwareFile&) = delete;
    Win32FirmwareFile& operator=(const Win32FirmwareFile&) = delete;
    ~Win32FirmwareFile() { Close(); }

    bool Open(const wchar_t* path) override;
    bool Length(std::uint64_t& bytes) override;
    long Read(std::uint8_t* into, std::uint32_t count) override;
    void Close() override;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

}  // namespace korvane::win32
