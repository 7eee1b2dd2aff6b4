/*
 * Records what the dialog's thread does: the status box's texts, the messages the thread takes
 * from its queue, and icon-background erasures, each stamped with the performance-counter time.
 * Two hooks on that thread append to one log under a critical section and then signal an
 * auto-reset event. The driving thread waits on that event and rescans the whole log under the
 * same lock until a predicate holds or the time limit passes. InstallEventLog initialises the lock
 * and the event, so it must run before any other call here.
 */
#include "EventLog.h"

#include "shell/Resource.h"

namespace {

// The hooked thread writes and the driving thread reads; events and dialog are only touched while
// lock is held.
struct Log {
    CRITICAL_SECTION lock;
    HANDLE changed;  // auto-reset, set on every new event
    std::vector<Event> events;
    HWND dialog = nullptr;
};

Log g_log;

double NowMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The time is taken before the lock, so it marks when the hook ran, not when the lock became free.
void Append(Event event) {
    event.atMs = NowMs();
    EnterCriticalSection(&g_log.lock);
    g_log.events.push_back(std::move(event));
    LeaveCriticalSection(&g_log.lock);
    // The event is signalled after the lock is released, so a woken waiter can rescan at once.
    SetEvent(g_log.changed);
}

// Sent messages, after the window has handled them.
LRESULT CALLBACK AfterSentMessage(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    // WM_INITDIALOG is seen only after the dialog procedure has returned from it, so WaitForDialog
    // hands out a dialog whose initialisation is done.
    if (code == HC_ACTION && sent->message == WM_INITDIALOG) {
        EnterCriticalSection(&g_log.lock);
        g_log.dialog = sent->hwnd;
        LeaveCriticalSection(&g_log.lock);
        SetEvent(g_log.changed);
    } else if (code == HC_ACTION && sent->message == WM_SETTEXT &&
               GetDlgCtrlID(sent->hwnd) == IDC_STATUS_BOX) {
        // Read back from the box itself: what it shows, not what it was told.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(sent->hwnd)) + 1, L'\0');
        // GetWindowTextW returns the count copied without the terminator, so this resize drops the
        // spare zero. For "ok" the buffer holds 3 and the text ends with 2.
        text.resize(static_cast<std::size_t>(GetWindowTextW(sent->hwnd, text.data(),
                                                             static_cast<int>(text.size()))));
        Append({Event::Kind::Text, std::move(text), 0, sent->hwnd});
    } else if (code == HC_ACTION && sent->message == WM_ICONERASEBKGND && sent->wParam != 0) {
        // Only logged when wParam is non-zero.
        Append({Event::Kind::IconErased, {}, sent->message, sent->hwnd});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Messages taken from the queue, by GetMessage or by a removing PeekMessage.
LRESULT CALLBACK TakenMessage(int code, WPARAM wParam, LPARAM lParam) {
    const auto* taken = reinterpret_cast<const MSG*>(lParam);
    // Peeks that leave the message queued are skipped, so each message is logged once, when it
    // leaves the queue.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        Append({Event::Kind::Message, {}, taken->message, taken->hwnd});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

template <typename Found>
bool WaitUntil(DWORD limitMs, Found found) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        EnterCriticalSection(&g_log.lock);
        const bool done = found();
        LeaveCriticalSection(&g_log.lock);
        if (done) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Waits only for the time that is left. A signal that arrives between the check and this
        // wait stays set, because nothing has reset the event yet, so the wait returns at once and
        // the loop checks again.
        WaitForSingleObject(g_log.changed, static_cast<DWORD>(deadline - now));
    }
}

// Until the log holds an event of `kind`, for messages one of `message`.
bool WaitForEvent(DWORD limitMs, Event::Kind kind, UINT message) {
    return WaitUntil(limitMs, [&] {
        for (const auto& event : g_log.events) {
            // For Text, any message value matches, which is why WaitForText passes 0.
            if (event.kind == kind && (kind == Event::Kind::Text || event.message == message)) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace

bool InstallEventLog(DWORD thread) {
    InitializeCriticalSection(&g_log.lock);
    // The event is auto-reset and starts unset.
    g_log.changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Both hooks are bound to `thread` with a null module handle, which requires that thread to
    // belong to this process.
    return g_log.changed != nullptr &&
           SetWindowsHookExW(WH_CALLWNDPROCRET, AfterSentMessage, nullptr, thread) != nullptr &&
           SetWindowsHookExW(WH_GETMESSAGE, TakenMessage, nullptr, thread) != nullptr;
}

HWND WaitForDialog(DWORD limitMs) {
    HWND dialog = nullptr;
    // The assignment runs inside the locked predicate, so g_log.dialog is read under the lock. On
    // timeout the last value read, null, is returned.
    WaitUntil(limitMs, [&] { return (dialog = g_log.dialog) != nullptr; });
    return dialog;
}

std::vector<Event> TakeEvents() {
    EnterCriticalSection(&g_log.lock);
    std::vector<Event> taken;
    // The swap leaves the log empty, so later waits see only events logged after this take.
    taken.swap(g_log.events);
    LeaveCriticalSection(&g_log.lock);
    return taken;
}

bool WaitForText(DWORD limitMs) { return WaitForEvent(limitMs, Event::Kind::Text, 0); }

bool WaitForDrained(DWORD limitMs) {
    return WaitForEvent(limitMs, Event::Kind::Message, kQueueDrained);
}

bool WaitForIconErased(DWORD limitMs) {
    return WaitForEvent(limitMs, Event::Kind::IconErased, WM_ICONERASEBKGND);
}
