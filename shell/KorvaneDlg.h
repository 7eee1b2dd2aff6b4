// The main window: a small fixed dialog whose whole client area is the box
// that takes the dropped firmware file.
#pragma once

#include <windows.h>

#include "shell/DropEdit.h"
#include "shell/ModalDialog.h"

class CKorvaneDlg final : public ModalDialog {
public:
    CKorvaneDlg();

protected:
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    // True when it painted: only the minimised window paints itself.
    bool OnPaint();
    HCURSOR OnQueryDragIcon();
    void CentreOnWorkArea();

    HICON m_hAppIcon;
    DropEdit m_statusBox;
};
