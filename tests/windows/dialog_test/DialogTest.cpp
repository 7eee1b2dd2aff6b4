// Runs the program's real dialog, with its real box, and lets a test runner
// drop files on it (see Commands.h for the protocol). On start it reports
// the window as it opened:
//
//   caption TEXT        the dialog's caption
//   prompt TEXT         the box's text, and "texts N", how often it was set
//   window L T R B      the dialog's rectangle, and "workarea L T R B"
//   icons BIG SMALL     nonzero handles, equal when one icon serves both
//   dragicon HANDLE     what WM_QUERYDRAGICON answers
//   ready
//
// and when the dialog has closed, "closed RESULT" with DoModal's result.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "Commands.h"
#include "EventLog.h"
#include "shell/KorvaneDlg.h"
#include "shell/Resource.h"
#include "TextCodec.h"

namespace {

// Wine on an emulated CPU may take a while to show the first window.
constexpr DWORD kOpenLimitMs = 60000;

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void ReportOpening(HWND dialog) {
    std::printf("caption\t%s\n", Escaped(WindowText(dialog)).c_str());
    std::printf("prompt\t%s\n", Escaped(WindowText(GetDlgItem(dialog, IDC_STATUS_BOX))).c_str());
    int texts = 0;
    for (const auto& event : TakeEvents()) texts += event.kind == Event::Kind::Text;
    std::printf("texts\t%d\n", texts);

    RECT window;
    GetWindowRect(dialog, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
    std::printf("window\t%ld\t%ld\t%ld\t%ld\n", window.left, window.top, window.right, window.bottom);
    std::printf("workarea\t%ld\t%ld\t%ld\t%ld\n", monitor.rcWork.left, monitor.rcWork.top,
                monitor.rcWork.right, monitor.rcWork.bottom);
    const LRESULT big = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0);
    const LRESULT small = SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0);
    std::printf("icons\t%#lx\t%#lx\n", static_cast<unsigned long>(big), static_cast<unsigned long>(small));
    const LRESULT dragIcon = SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0);
    std::printf("dragicon\t%#lx\n", static_cast<unsigned long>(dragIcon));
    std::printf("ready\n");
    std::fflush(stdout);
}

DWORD WINAPI Drive(void*) {
    const HWND dialog = WaitForDialog(kOpenLimitMs);
    if (dialog == nullptr) {
        std::printf("error\tthe dialog did not open within %lu ms\n", kOpenLimitMs);
        std::fflush(stdout);
        ExitProcess(2);
    }
    ReportOpening(dialog);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!RunCommand(line, dialog, stdout)) return 0;
    }
    // The runner went away: close, so that the process ends.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
}

}  // namespace

int wmain() {
    // The protocol is line-based; without this, every line feed would
    // leave as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    if (!InstallEventLog(GetCurrentThreadId())) {
        std::printf("error\tcannot hook the dialog's thread\n");
        return 2;
    }
    const HANDLE driver = CreateThread(nullptr, 0, Drive, nullptr, 0, nullptr);
    if (driver == nullptr) return 2;

    CKorvaneDlg dialog;
    const INT_PTR result = dialog.DoModal();
    WaitForSingleObject(driver, INFINITE);
    std::printf("closed\t%ld\n", static_cast<long>(result));
    std::fflush(stdout);
    return result == -1 ? 1 : 0;
}
