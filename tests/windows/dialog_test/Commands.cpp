/*
 * Parses one tab-separated command line from the test runner, drives the dialog's real box with
 * posted window messages, and writes the events that follow, then "done". Drops and minimising
 * first empty the event log with TakeEvents, so only what the command causes is reported. A drop
 * posts WM_DROPFILES for each set of paths, then a kQueueDrained marker: once the marker is taken,
 * every drop before it has been handled. Report leaves that marker out. The close commands only
 * post messages and return false, so the caller stops reading commands.
 */
#include "Commands.h"

#include <vector>

#include "Drops.h"
#include "EventLog.h"
#include "shell/Resource.h"
#include "TextCodec.h"
#if !KORVANE_DISCOVERY_EDITION
#include "DrivenAddress.h"
#endif

namespace {

// Above the longest run a test makes: a silent discovery (3 s), or a device
// that answers late, plus Wine's slowness on an emulated CPU.
constexpr DWORD kRunLimitMs = 60000;

// Splits at every tab and keeps empty fields, so "a\t\tb" gives "a", "", "b" and a line with no
// tab gives one field. On the last piece tab is npos, so npos minus start still reaches past the
// end and substr takes the rest.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Names the target window for the protocol's WHO field.
const char* Who(HWND window, HWND dialog) {
    if (window == dialog) return "dialog";
    if (window == GetDlgItem(dialog, IDC_STATUS_BOX)) return "box";
    return "other";
}

// Text and message events each become one line; any other kind of event, and the drain marker, are
// left out.
void Report(std::FILE* out, HWND dialog, const std::vector<Event>& events) {
    for (const auto& event : events) {
        if (event.kind == Event::Kind::Text) {
            std::fprintf(out, "text\t%s\t%.3f\n", Escaped(event.text).c_str(), event.atMs);
        } else if (event.kind == Event::Kind::Message && event.message != kQueueDrained) {
            std::fprintf(out, "message\t0x%04X\t%s\t%.3f\n", event.message,
                         Who(event.window, dialog), event.atMs);
        }
    }
}

// Applies ADDRESS for the edition that was built; on false an error has been written and the
// caller skips the drop.
bool UseAddress(const std::string& address, std::FILE* out) {
#if KORVANE_DISCOVERY_EDITION
    if (address == "-") return true;
    std::fprintf(out, "error\tthe discovery edition finds the device itself; give - as ADDRESS\n");
    return false;
#else
    korvane::DeviceAddress parsed;
    if (korvane::ParseDeviceAddress(address.c_str(), parsed)) {
        UseDeviceAddress(parsed);
        return true;
    }
    std::fprintf(out, "error\tnot an IPv4 address: %s\n", address.c_str());
    return false;
#endif
}

// Posts each drop the way the shell does, then a marker behind them, and
// reports once the thread has taken the marker.
void Drop(HWND dialog, const std::vector<std::vector<std::wstring>>& drops, const std::string& hold,
          std::FILE* out) {
    const HWND box = GetDlgItem(dialog, IDC_STATUS_BOX);
    // The first path of the first drop stays open until the marker is taken or the wait times out,
    // so the file is held for the whole handling.
    HANDLE held = INVALID_HANDLE_VALUE;
    if (hold == "exclusive" || hold == "shared") {
        const DWORD share = hold == "shared" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
        held = CreateFileW(drops[0][0].c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::fprintf(out, "error\tcannot hold the file open (%lu)\n", GetLastError());
            return;
        }
    }
    TakeEvents();
    std::vector<HDROP> handles;
    for (std::size_t i = 0; i < drops.size(); ++i) {
        // A later drop is made while the run of the one before is under way.
        if (i > 0 && !WaitForText(kRunLimitMs)) break;
        handles.push_back(MakeDrop(drops[i]));
        PostMessageW(box, WM_DROPFILES, reinterpret_cast<WPARAM>(handles.back()), 0);
    }
    PostMessageW(box, kQueueDrained, 0, 0);
    const bool drained = WaitForDrained(kRunLimitMs);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    Report(out, dialog, TakeEvents());
    if (!drained) std::fprintf(out, "error\tthe drops were not handled within %lu ms\n", kRunLimitMs);
    // This is 0 if a drop was never made because the previous run's text never came, or if any
    // drop that was made was not given back.
    bool released = handles.size() == drops.size();
    for (const HDROP handle : handles) released = released && DropReleased(handle);
    std::fprintf(out, "released\t%d\n", released ? 1 : 0);
}

// Polls, since a change of the window's state has no event of its own here.
bool WaitForIconic(HWND dialog, bool iconic) {
    // Checks every 50 ms, so at most 1200 checks before giving up.
    for (DWORD waited = 0; waited < kRunLimitMs; waited += 50) {
        if ((IsIconic(dialog) != FALSE) == iconic) return true;
        Sleep(50);
    }
    return false;
}

void Minimise(HWND dialog, std::FILE* out) {
    TakeEvents();
    PostMessageW(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    const bool iconic = WaitForIconic(dialog, true);
    // Wine never paints a minimised window by itself (the window manager's
    // icon stands for it), so the paint is asked for directly.
    if (iconic) SendMessageW(dialog, WM_PAINT, 0, 0);
    // Only a minimised window's paint erases the icon; if the dialog never became iconic, erased
    // is 0 without waiting.
    const bool erased = iconic && WaitForIconErased(0);
    PostMessageW(dialog, WM_SYSCOMMAND, SC_RESTORE, 0);
    const bool restored = WaitForIconic(dialog, false);
    // Throws away the events of minimising, which this command does not report.
    TakeEvents();
    std::fprintf(out, "iconic\t%d\nicon-erased\t%d\nrestored\t%d\n", iconic, erased, restored);
}

std::vector<std::wstring> Paths(const std::vector<std::string>& fields, std::size_t first) {
    std::vector<std::wstring> paths;
    for (std::size_t i = first; i < fields.size(); ++i) paths.push_back(FromUtf8(fields[i]));
    return paths;
}

}  // namespace

bool RunCommand(const std::string& line, HWND dialog, std::FILE* out) {
    const std::vector<std::string> fields = Fields(line);
    // Fields always returns at least one field, so this is safe on an empty line, which falls
    // through to the unknown-command error.
    const std::string& name = fields[0];
    if (name == "drop" && fields.size() >= 4) {
        if (UseAddress(fields[1], out)) Drop(dialog, {Paths(fields, 3)}, fields[2], out);
    } else if (name == "drop-during-run" && fields.size() == 4) {
        if (UseAddress(fields[1], out)) {
            // The second drop holds no file open.
            Drop(dialog, {{FromUtf8(fields[2])}, {FromUtf8(fields[3])}}, "-", out);
        }
    } else if (name == "minimise" && fields.size() == 1) {
        Minimise(dialog, out);
    } else if (name == "close" && fields.size() == 2 && fields[1] == "escape") {
        const HWND box = GetDlgItem(dialog, IDC_STATUS_BOX);
        // lParam gives a repeat count of 1 and Escape's scan code 1; the key-up value adds the
        // previous-state and transition bits.
        PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        PostMessageW(box, WM_KEYUP, VK_ESCAPE, 0xC0010001);
        // A close writes no "done".
        return false;
    } else if (name == "close" && fields.size() == 2 && fields[1] == "close-box") {
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return false;
    } else {
        std::fprintf(out, "error\tunknown command: %s\n", line.c_str());
    }
    std::fprintf(out, "done\n");
    std::fflush(out);
    return true;
}
