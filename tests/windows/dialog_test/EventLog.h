// What the dialog's thread does, in order: every text the box is given and
// every message the thread takes from its queue. Hooks on that thread write
// the log; the driving thread reads it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Event {
    enum class Kind { Text, Message, IconErased } kind;
    std::wstring text;   // Text: the box's whole text right after it was set
    UINT message = 0;    // Message: what the thread took from its queue
    HWND window = nullptr;
    // When it happened, in milliseconds of the performance counter: enough
    // to tell how often the box was painted while a run went on.
    double atMs = 0;
};

// Posted to the box after a drop: once the thread takes it, everything queued
// before it, the drop included, has been handled.
constexpr UINT kQueueDrained = WM_APP + 1;

// Hooks `thread`, which must then create the dialog.
bool InstallEventLog(DWORD thread);

// The dialog, once its WM_INITDIALOG has been handled; null after `limitMs`.
HWND WaitForDialog(DWORD limitMs);

// Takes every event logged so far.
std::vector<Event> TakeEvents();

// Wait until the log holds a text, until the thread has taken kQueueDrained,
// or until a window had the background of its icon erased (as a minimised
// window does when it paints itself). All leave the events in the log, and
// return false when `limitMs` ran out first.
bool WaitForText(DWORD limitMs);
bool WaitForDrained(DWORD limitMs);
bool WaitForIconErased(DWORD limitMs);
