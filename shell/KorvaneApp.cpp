#include "shell/KorvaneApp.h"

#include "shell/KorvaneDlg.h"

CKorvaneApp theApp;

BOOL CKorvaneApp::InitInstance() {
    CKorvaneDlg dialog;
    // The dialog ends only by being closed, so its result tells nothing.
    dialog.DoModal();
    return FALSE;
}

// Nothing on the command line is read.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    theApp.InitInstance();
    return 0;
}
