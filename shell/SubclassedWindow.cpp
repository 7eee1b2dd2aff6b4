#include "shell/SubclassedWindow.h"

// The object rides in the control's GWLP_USERDATA: the EDIT class keeps its
// own state in its extra bytes and leaves that slot to the control's owner,
// and reading it costs nothing, where a window property is a trip to the
// window server on every message the control gets.
bool SubclassedWindow::Subclass(HWND control) {
    if (control == nullptr || GetWindowLongPtrW(control, GWLP_USERDATA) != 0) return false;
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_hWnd = control;
    m_baseProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassedWindow::WindowProc)));
    return true;
}

LRESULT CALLBACK SubclassedWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    auto* self = reinterpret_cast<SubclassedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC baseProc = self->m_baseProc;
    if (message == WM_NCDESTROY) {
        // The control's last message: hand it back before it goes.
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(baseProc));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_hWnd = nullptr;
        self->m_baseProc = nullptr;
    } else {
        LRESULT result = 0;
        if (self->OnMessage(message, wParam, lParam, result)) return result;
    }
    return CallWindowProcW(baseProc, window, message, wParam, lParam);
}
