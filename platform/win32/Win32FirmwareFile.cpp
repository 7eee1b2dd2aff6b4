#include "platform/win32/Win32FirmwareFile.h"

#include <cwchar>

namespace korvane::win32 {
namespace {

// Without the \\?\ form the system takes paths only below this length; the
// form is not used, so every path at or past it is refused alike.
constexpr std::size_t kMaxPathChars = MAX_PATH;

}  // namespace

bool Win32FirmwareFile::Open(const wchar_t* path) {
    Close();
    if (std::wcslen(path) >= kMaxPathChars) return false;
    // Share mode 0: a file that another program holds open is refused, and no
    // one can change the image while it is read. A folder fails here too,
    // since it is not opened with backup semantics.
    m_file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    return m_file != INVALID_HANDLE_VALUE;
}

bool Win32FirmwareFile::Length(std::uint64_t& bytes) {
    // A device or a pipe opens like a file but has no length to give.
    LARGE_INTEGER size;
    if (m_file == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_file, &size)) return false;
    bytes = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

long Win32FirmwareFile::Read(std::uint8_t* into, std::uint32_t count) {
    DWORD got = 0;
    if (m_file == INVALID_HANDLE_VALUE || !ReadFile(m_file, into, count, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

void Win32FirmwareFile::Close() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

}  // namespace korvane::win32
