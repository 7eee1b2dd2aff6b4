// Looks at Korvane's window from outside, as another program on the same
// desktop could: finds it by its caption, then either describes it once or
// follows the status box's text until the window goes away.
//
//   window-probe describe CAPTION   styles and geometry, one "key value" a line
//   window-probe watch CAPTION      "text MS HEX" whenever the box's text changes,
//                                   then "gone MS"; HEX is the UTF-16 text, four
//                                   hex digits a code unit, so that line feeds
//                                   in a text cannot break the line format
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kStatusBoxId = 1004;
constexpr DWORD kFindLimitMs = 60000;
constexpr DWORD kPollMs = 100;
// A run keeps the box's thread busy between its waits; a read that cannot be
// answered within this time is given up and tried again at the next poll.
constexpr UINT kReadLimitMs = 1000;
constexpr int kTextChars = 4096;

HWND FindByCaption(const wchar_t* caption) {
  const DWORD started = GetTickCount();
  for (;;) {
    if (HWND window = FindWindowW(nullptr, caption)) return window;
    if (GetTickCount() - started > kFindLimitMs) return nullptr;
    Sleep(kPollMs);
  }
}

bool ReadText(HWND box, std::wstring& text) {
  static wchar_t buffer[kTextChars];
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(box, WM_GETTEXT, kTextChars, reinterpret_cast<LPARAM>(buffer),
                           SMTO_NORMAL, kReadLimitMs, &copied)) {
    return false;
  }
  text.assign(buffer, copied);
  return true;
}

void PrintHex(const std::wstring& text) {
  for (wchar_t unit : text) std::printf("%04X", static_cast<unsigned>(unit));
}

void PrintRect(const char* key, const RECT& r) {
  std::printf("%s %ld %ld %ld %ld\n", key, r.left, r.top, r.right, r.bottom);
}

int Describe(HWND window) {
  HWND box = GetDlgItem(window, kStatusBoxId);
  RECT windowRect{}, clientRect{}, boxRect{}, workArea{};
  GetWindowRect(window, &windowRect);
  GetClientRect(window, &clientRect);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  std::printf("style 0x%08lX\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
  std::printf("exstyle 0x%08lX\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
  PrintRect("window", windowRect);
  PrintRect("client", clientRect);
  PrintRect("workarea", workArea);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  if (box) {
    GetWindowRect(box, &boxRect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&boxRect), 2);
    std::printf("box_style 0x%08lX\n", static_cast<unsigned long>(GetWindowLongW(box, GWL_STYLE)));
    std::printf("box_exstyle 0x%08lX\n", static_cast<unsigned long>(GetWindowLongW(box, GWL_EXSTYLE)));
    PrintRect("box", boxRect);
    wchar_t className[64] = {};
    GetClassNameW(box, className, 64);
    std::printf("box_class %ls\n", className);
    std::wstring text;
    if (ReadText(box, text)) {
      std::printf("box_text ");
      PrintHex(text);
      std::printf("\n");
    }
  }
  return 0;
}

int Watch(HWND window) {
  HWND box = GetDlgItem(window, kStatusBoxId);
  if (!box) {
    std::printf("no-box\n");
    return 1;
  }
  std::wstring last;
  bool first = true;
  for (;;) {
    std::wstring text;
    const bool read = ReadText(box, text);
    if (!IsWindow(box)) break;
    if (read && (first || text != last)) {
      std::printf("text %lu ", static_cast<unsigned long>(GetTickCount()));
      PrintHex(text);
      std::printf("\n");
      std::fflush(stdout);
      last = text;
      first = false;
    }
    Sleep(kPollMs);
  }
  std::printf("gone %lu\n", static_cast<unsigned long>(GetTickCount()));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wcscmp(argv[1], L"describe") != 0 && std::wcscmp(argv[1], L"watch") != 0)) {
    std::fprintf(stderr, "usage: window-probe describe|watch CAPTION\n");
    return 64;
  }
  HWND window = FindByCaption(argv[2]);
  if (!window) {
    std::printf("not-found\n");
    return 1;
  }
  std::printf("found %lu\n", static_cast<unsigned long>(GetTickCount()));
  std::fflush(stdout);
  const int status = std::wcscmp(argv[1], L"describe") == 0 ? Describe(window) : Watch(window);
  std::fflush(stdout);
  return status;
}
