// An existing control whose messages pass through an object first.
// Derived classes add their own message table in OnMessage.
#pragma once

#include <windows.h>

class SubclassedWindow {
public:
    SubclassedWindow() = default;
    SubclassedWindow(const SubclassedWindow&) = delete;
    SubclassedWindow& operator=(const SubclassedWindow&) = delete;
    virtual ~SubclassedWindow() = default;

    // Routes the control's messages through OnMessage until it is destroyed.
    bool Subclass(HWND control);
    bool IsSubclassed() const { return m_hWnd != nullptr; }

protected:
    // True when handled, with `result` the message's answer; unhandled ones
    // get the control's own behaviour.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    WNDPROC m_baseProc = nullptr;
};
