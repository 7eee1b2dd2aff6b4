// The application: shows the main dialog and ends when it closes.
#pragma once

#include <windows.h>

// The settings key the program is named under. Nothing is ever read or
// written there: the program keeps no settings.
constexpr wchar_t kSettingsKeyName[] = L"应用程序向导生成的本地应用程序";
static_assert(sizeof kSettingsKeyName / sizeof kSettingsKeyName[0] == 15 + 1,
              "the key's name is fifteen characters");

class CKorvaneApp {
public:
    // Runs the dialog to its end; FALSE, since no message loop follows it.
    BOOL InitInstance();
};
