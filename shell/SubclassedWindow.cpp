#include "shell/SubclassedWindow.h"

namespace {

// A window property rather than GWLP_USERDATA, which the control's other
// users may claim for themselves.
constexpr wchar_t kOwnerProperty[] = L"Korvane.SubclassedWindow";

}  // namespace

bool SubclassedWindow::Subclass(HWND control) {
    if (control == nullptr || !SetPropW(control, kOwnerProperty, this)) return false;
    m_hWnd = control;
    m_baseProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassedWindow::WindowProc)));
    return true;
}

LRESULT CALLBACK SubclassedWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    auto* self = static_cast<SubclassedWindow*>(GetPropW(window, kOwnerProperty));
    const WNDPROC baseProc = self->m_baseProc;
    if (message == WM_NCDESTROY) {
        // The control's last message: hand it back before it goes.
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(baseProc));
        RemovePropW(window, kOwnerProperty);
        self->m_hWnd = nullptr;
        self->m_baseProc = nullptr;
    } else {
        LRESULT result = 0;
        if (self->OnMessage(message, wParam, lParam, result)) return result;
    }
    return CallWindowProcW(baseProc, window, message, wParam, lParam);
}
