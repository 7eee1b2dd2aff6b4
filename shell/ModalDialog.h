// A modal dialog from a template, with its messages routed to the object
// that runs it. Derived classes add their own message table in OnMessage.
#pragma once

#include <windows.h>

class SubclassedWindow;

class ModalDialog {
public:
    explicit ModalDialog(UINT templateId) : m_templateId(templateId) {}
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;
    virtual ~ModalDialog() = default;

    // Creates the window, runs it until EndDialog and returns that result,
    // or -1 when the window could not be created.
    INT_PTR DoModal();

protected:
    // Binds the controls to their objects; runs first in OnInitDialog.
    virtual void DoDataExchange() {}
    // TRUE lets the system give the focus to the first control that takes it.
    virtual BOOL OnInitDialog();
    // The class's own messages: true when handled, `result` being what the
    // dialog procedure answers. Unhandled ones get the dialog manager's defaults.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) = 0;

    // Subclasses control `id` into `control` unless it is bound already.
    void BindControl(int id, SubclassedWindow& control);

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
};
