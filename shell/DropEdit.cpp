#include "shell/DropEdit.h"

#include "BuildSettings.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32FirmwareFile.h"
#include "shell/Edition.h"
#include "shell/EditionAddress.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "paths and status texts pass between the box and the run unconverted");

namespace {

constexpr UINT kFileCountQuery = 0xFFFFFFFF;

// One run, from the dropped path to the verdict, with everything it needs
// but its address stage.
class DropRun final : public AddressStageUser {
public:
    DropRun(const wchar_t* path, korvane::RunBuffers buffers, korvane::DeviceSocket& socket,
            korvane::StatusSink& sink)
        : m_path{path, reinterpret_cast<const char16_t*>(path)},
          m_buffers(buffers),
          m_socket(socket),
          m_sink(sink) {}

    void Run(korvane::AddressStage& address) override {
        korvane::win32::Win32FirmwareFile file;
        korvane::win32::Win32Clock clock;
        korvane::UpdatePlatform platform{file, m_socket, address, clock};
        // The window shows the texts and nothing else.
        korvane::NoRunReport report;
        korvane::RunUpdate(m_path, kEdition, korvane::kBuildDeviceSettings, m_buffers, platform,
                           m_sink, report);
    }

private:
    korvane::FirmwarePath m_path;
    korvane::RunBuffers m_buffers;
    korvane::DeviceSocket& m_socket;
    korvane::StatusSink& m_sink;
};

}  // namespace

DropEdit::DropEdit() : m_image(std::make_unique<Image>()) {}

void DropEdit::SetStatus(const char16_t* text) {
    SetWindowTextW(m_hWnd, reinterpret_cast<const wchar_t*>(text));
}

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
    DragFinish(drop);

    DropRun run(path, {m_image->bytes, m_messageBuffer}, m_deviceSocket, *this);
    RunWithEditionAddress(run);
}
