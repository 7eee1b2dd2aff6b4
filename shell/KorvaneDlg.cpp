/*
 * Sets up the main dialog: binds the status box, centres the window, sets its icon and prompt, and
 * draws that icon itself only while minimised. Other messages fall to ModalDialog's handling.
 */
#include "shell/KorvaneDlg.h"

#include "shell/Resource.h"

namespace {

constexpr wchar_t kPrompt[] = L"Update file into this box";

}  // namespace

CKorvaneDlg::CKorvaneDlg()
    : ModalDialog(IDD_MAIN_DIALOG),
      m_hAppIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP_ICON))) {}

// Called from ModalDialog::OnInitDialog, so the box is subclassed before the prompt is written
// into it.
void CKorvaneDlg::DoDataExchange() { BindControl(IDC_STATUS_BOX, m_statusBox); }

BOOL CKorvaneDlg::OnInitDialog() {
    ModalDialog::OnInitDialog();
    // The template asks for no position, so the window is centred here.
    CentreOnWorkArea();
    // One handle serves as both the large and the small icon.
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hAppIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hAppIcon));
    SetDlgItemTextW(m_hWnd, IDC_STATUS_BOX, kPrompt);
    return TRUE;
}

bool CKorvaneDlg::OnMessage(UINT message, WPARAM, LPARAM, INT_PTR& result) {
    switch (message) {
    case WM_PAINT:
        // TRUE is answered only when OnPaint painted; otherwise false leaves WM_PAINT to the
        // dialog manager.
        result = TRUE;
        return OnPaint();
    case WM_QUERYDRAGICON:
        // The drag image is the same icon handle, passed as a cursor.
        result = reinterpret_cast<INT_PTR>(OnQueryDragIcon());
        return true;
    default:
        return false;
    }
}

bool CKorvaneDlg::OnPaint() {
    if (!IsIconic(m_hWnd)) return false;  // the dialog manager paints the open window

    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(m_hWnd, &client);
    // E.g. a 100-pixel-wide client and a 32-pixel icon give x = (100 - 32 + 1) / 2 = 34.
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, m_hAppIcon);
    EndPaint(m_hWnd, &paint);
    return true;
}

HCURSOR CKorvaneDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hAppIcon); }

void CKorvaneDlg::CentreOnWorkArea() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT window;
    // If either query fails the window stays where the system placed it.
    if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(m_hWnd, &window)) {
        return;
    }
    const RECT& area = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // E.g. a work area from 0 to 1920 and a 400-wide window give left = 760.
    SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
