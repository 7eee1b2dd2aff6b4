#include "shell/ModalDialog.h"

#include "shell/SubclassedWindow.h"

INT_PTR ModalDialog::DoModal() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), nullptr,
                           &ModalDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL ModalDialog::OnInitDialog() {
    DoDataExchange();
    return TRUE;
}

void ModalDialog::BindControl(int id, SubclassedWindow& control) {
    if (!control.IsSubclassed()) control.Subclass(GetDlgItem(m_hWnd, id));
}

INT_PTR CALLBACK ModalDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<ModalDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    }
    // Messages that come before WM_INITDIALOG have no object yet.
    auto* dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    const INT_PTR result = dialog->Dispatch(message, wParam, lParam);
    if (message == WM_NCDESTROY) dialog->m_hWnd = nullptr;
    return result;
}

INT_PTR ModalDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    INT_PTR result = FALSE;
    if (OnMessage(message, wParam, lParam, result)) return result;
    // Enter and Esc, the close box, Alt+F4 and the system menu's Close all
    // arrive here as IDOK or IDCANCEL, and each ends the dialog.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
        (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(m_hWnd, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
