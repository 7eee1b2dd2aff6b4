// Makes the socket seam's calls one at a time, as stdin asks for them, and
// answers each with its outcome and how long the call took. The same source
// runs on the POSIX and on the Win32 side of the seam; test_contract.py holds
// the cases and plays the peers. One line per request, fields split by spaces:
//
//   connect ADDRESS PORT LIMIT     Create, then Connect      connect connected|failed|timed-out
//   send BYTES LIMIT               Send of BYTES bytes       send 1|0
//   receive CAPACITY LIMIT         Receive                   receive COUNT
//   has-input                      HasInput                  has-input 1|0
//   input-arrives LIMIT            InputArrives              input-arrives 1|0
//   udp-bind PORT                  Open, then Bind           udp-bind 1|0
//   receive-from CAPACITY LIMIT    ReceiveFrom               receive-from 1|0 DETAIL
//   close                          closes both sockets       close 1
//   paint                          (Win32) opens a window that always has a
//                                  paint pending             paint 1
//   paints                         closes that window        paints COUNT
//
// LIMIT is in milliseconds. Each answer is tab-separated: the request's name,
// its outcome, the milliseconds the call took, the milliseconds of processor
// time the probe used meanwhile, and for receive-from "from=A.B.C.D" or
// "error=CODE" (the socket layer's code). The probe says "ready" first; a
// request it cannot make is answered "error WHY".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "platform/win32/Win32DeviceSocket.h"
#include "platform/win32/Win32DiscoverySocket.h"
using SeamDeviceSocket = korvane::win32::Win32DeviceSocket;
using SeamDiscoverySocket = korvane::win32::Win32DiscoverySocket;
#else
#include <time.h>

#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixDiscoverySocket.h"
using SeamDeviceSocket = korvane::posix::PosixDeviceSocket;
using SeamDiscoverySocket = korvane::posix::PosixDiscoverySocket;
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct BadRequest {
    std::string why;
};

long Number(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') throw BadRequest{"not a number: " + text};
    return value;
}

double ProcessorMilliseconds() {
#if defined(_WIN32)
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000;  // 100 ns ticks
#else
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1000 + static_cast<double>(used.tv_nsec) / 1e6;
#endif
}

// When a call began, by the clock and in processor time: a wait that spins
// instead of sleeping shows in the second.
struct Started {
    Clock::time_point wall = Clock::now();
    double processor = ProcessorMilliseconds();
};

void Answer(const std::string& name, const std::string& outcome, const Started& start,
            const std::string& detail = {}) {
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start.wall).count();
    const double used = ProcessorMilliseconds() - start.processor;
    std::printf("%s\t%s\t%.1f\t%.1f%s%s\n", name.c_str(), outcome.c_str(), took, used,
                detail.empty() ? "" : "\t", detail.c_str());
    std::fflush(stdout);
}

void Answer(const std::string& name, long outcome, const Started& start,
            const std::string& detail = {}) {
    Answer(name, std::to_string(outcome), start, detail);
}

const char* Name(korvane::ConnectResult result) {
    switch (result) {
    case korvane::ConnectResult::Connected: return "connected";
    case korvane::ConnectResult::Failed: return "failed";
    case korvane::ConnectResult::Unreachable: return "unreachable";
    case korvane::ConnectResult::TimedOut: return "timed-out";
    }
    return "?";
}

#if defined(_WIN32)
// A window that invalidates itself whenever it paints, so that a paint is
// always pending: a wait that serves paint must still end at its limit.
class PaintingWindow {
public:
    PaintingWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &PaintingWindow::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassW(&windowClass);  // fails harmlessly from the second window on
        m_window = CreateWindowW(kClassName, L"probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                 100, nullptr, nullptr, windowClass.hInstance, this);
        if (m_window == nullptr) throw BadRequest{"cannot open the painting window"};
        InvalidateRect(m_window, nullptr, FALSE);
    }
    PaintingWindow(const PaintingWindow&) = delete;
    PaintingWindow& operator=(const PaintingWindow&) = delete;
    ~PaintingWindow() { DestroyWindow(m_window); }
    long Paints() const { return m_paints; }

private:
    static constexpr const wchar_t* kClassName = L"KorvaneProbePainting";

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<PaintingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_PAINT && self != nullptr) {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            ++self->m_paints;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    long m_paints = 0;
};
#endif

class Probe {
public:
    void Handle(const std::vector<std::string>& f) {
        const std::string& name = f.at(0);
        if (name == "connect" && f.size() == 4) {
            korvane::DeviceAddress address;
            if (!korvane::ParseDeviceAddress(f[1].c_str(), address)) {
                throw BadRequest{"not an address: " + f[1]};
            }
            const auto port = static_cast<std::uint16_t>(Number(f[2]));
            const korvane::WaitLimit limit(Number(f[3]));
            const Started start;
            if (!m_device.Create()) {
                Answer(name, "not-created", start);
            } else {
                Answer(name, Name(m_device.Connect(address, port, limit)), start);
            }
        } else if (name == "send" && f.size() == 3) {
            m_buffer.assign(static_cast<std::size_t>(Number(f[1])), 0x5A);
            const korvane::WaitLimit limit(Number(f[2]));
            const Started start;
            Answer(name, m_device.Send(m_buffer.data(), m_buffer.size(), limit), start);
        } else if (name == "receive" && f.size() == 3) {
            m_buffer.assign(static_cast<std::size_t>(Number(f[1])), 0);
            const korvane::WaitLimit limit(Number(f[2]));
            const Started start;
            Answer(name, m_device.Receive(m_buffer.data(), m_buffer.size(), limit), start);
        } else if (name == "has-input" && f.size() == 1) {
            const Started start;
            Answer(name, m_device.HasInput(), start);
        } else if (name == "input-arrives" && f.size() == 2) {
            const korvane::WaitLimit limit(Number(f[1]));
            const Started start;
            Answer(name, m_device.InputArrives(limit), start);
        } else if (name == "udp-bind" && f.size() == 2) {
            const auto port = static_cast<std::uint16_t>(Number(f[1]));
            const Started start;
            const bool bound =
                m_discovery.StartSocketLayer() == korvane::SocketLayerStart::Started &&
                m_discovery.Open() && m_discovery.Bind(port);
            Answer(name, bound, start);
        } else if (name == "receive-from" && f.size() == 3) {
            m_buffer.assign(static_cast<std::size_t>(Number(f[1])), 0);
            const korvane::WaitLimit limit(Number(f[2]));
            korvane::DeviceAddress sender;
            const Started start;
            const bool received =
                m_discovery.ReceiveFrom(m_buffer.data(), m_buffer.size(), limit, sender);
            char detail[32];
            if (received) {
                std::uint8_t bytes[4];
                korvane::DeviceAddressBytes(sender, bytes);
                std::snprintf(detail, sizeof detail, "from=%u.%u.%u.%u", bytes[0], bytes[1],
                              bytes[2], bytes[3]);
            } else {
                std::snprintf(detail, sizeof detail, "error=%d", m_discovery.LastError());
            }
            Answer(name, received, start, detail);
        } else if (name == "close" && f.size() == 1) {
            const Started start;
            m_device.Close();
            m_discovery.Close();
            Answer(name, 1, start);
#if defined(_WIN32)
        } else if (name == "paint" && f.size() == 1) {
            const Started start;
            m_painting = std::make_unique<PaintingWindow>();
            Answer(name, 1, start);
        } else if (name == "paints" && f.size() == 1 && m_painting) {
            const Started start;
            const long paints = m_painting->Paints();
            m_painting.reset();
            Answer(name, paints, start);
#endif
        } else {
            throw BadRequest{"cannot make this request here"};
        }
    }

private:
#if defined(_WIN32)
    std::unique_ptr<PaintingWindow> m_painting;
#endif
    SeamDeviceSocket m_device;
    SeamDiscoverySocket m_discovery;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace

int main() {
#if defined(_WIN32)
    // Lines end in LF alone, as on the POSIX side.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::printf("ready\n");
    std::fflush(stdout);
    Probe probe;
    std::string line;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
        line += chunk;
        if (line.empty() || line.back() != '\n') continue;
        std::istringstream words(line);
        line.clear();
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        if (fields.empty()) continue;
        try {
            probe.Handle(fields);
        } catch (const BadRequest& bad) {
            std::printf("error\t%s\n", bad.why.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
