/*
 * Runs one whole update on the window's thread for the first file dropped on the box, with the box
 * as the status sink, so each status text replaces its text.
 */
#include "shell/DropEdit.h"

#include "BuildSettings.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32FirmwareFile.h"
#include "shell/Edition.h"
#include "shell/EditionAddress.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "paths and status texts pass between the box and the run unconverted");

namespace {

// Passed as the index, this makes DragQueryFileW return the number of dropped files.
constexpr UINT kFileCountQuery = 0xFFFFFFFF;

}  // namespace

DropEdit::DropEdit() : m_image(std::make_unique<Image>()) {}

void DropEdit::OnText(const char16_t* text) {
    SetWindowTextW(m_hWnd, reinterpret_cast<const wchar_t*>(text));
}

// The counts are dropped: the box shows only the text.
void DropEdit::OnProgress(const char16_t* text, std::uint32_t, std::uint32_t) { OnText(text); }

bool DropEdit::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    switch (message) {
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        result = 0;
        return true;
    default:
        return false;
    }
}

void DropEdit::OnDropFiles(HDROP drop) {
    // Only the first file is taken; the rest of the drop is ignored without a word.
    DragQueryFileW(drop, kFileCountQuery, nullptr, 0);
    wchar_t path[kDropPathChars] = L"";
    DragQueryFileW(drop, 0, path, kDropPathChars);
    // The path is copied out before the drop handle is released.
    DragFinish(drop);

    const korvane::FirmwarePath firmware{path, reinterpret_cast<const char16_t*>(path)};
    // The file and clock live only for this run; the socket, image and message buffer are members
    // reused by every drop.
    RunWithEditionAddress([&](korvane::AddressStage& address) {
        korvane::win32::Win32FirmwareFile file;
        korvane::win32::Win32Clock clock;
        korvane::UpdatePlatform platform{file, m_deviceSocket, address, clock};
        korvane::RunUpdate(firmware, kEdition, korvane::kBuildDeviceSettings,
                           {m_image->bytes, m_messageBuffer}, platform, *this);
    });
}
