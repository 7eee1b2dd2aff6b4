// The window's own figures: how long from the process's start to its first
// painted frame, and what each frame costs while many devices are written
// at once. Run by window_bench.py, which gives it a display and devices.
//
//     korvane_bench_window_frames FILE DEVICES   (devices 127.0.0.1 onwards)
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/DeviceName.h"
#include "desktop/FleetWindow.h"

namespace {

using korvane::desktop::FleetWindow;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The processor time the window's thread has had: the frame's own cost,
// without the waits for a processor that the runs' threads cause.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// How long this process has lived, from the kernel's record of its start.
double LifetimeMs() {
    std::ifstream stat("/proc/self/stat");
    std::string field;
    std::getline(stat, field, ')');  // past the name, which may hold spaces
    for (int i = 3; i <= 22; ++i) stat >> field;
    const double startedMs = std::stod(field) * 1000.0 / sysconf(_SC_CLK_TCK);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - startedMs;
}

struct Bench {
    std::string file;
    int devices;
    FleetWindow* window = nullptr;
    bool painted = false;
    bool writing = false;
    double frameStartMs = 0;
    double frameStartCpuMs = 0;
    double lastPaintMs = 0;
    std::vector<double> work;       // from the frame's update to its paint's end
    std::vector<double> cpu;        // the window thread's processor time in that span
    std::vector<double> intervals;  // between frames' ends
};

void Percentiles(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const auto at = [&values](double share) { return values[static_cast<std::size_t>(share * (values.size() - 1))]; };
    std::printf("%-28s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu frames)\n", what, at(0.5), at(0.95),
                values.back(), values.size());
}

void OnUpdate(GdkFrameClock*, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    bench->frameStartMs = NowMs();
    bench->frameStartCpuMs = ThreadCpuMs();
}

void OnAfterPaint(GdkFrameClock*, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    const double now = NowMs();
    if (!bench->painted) {
        bench->painted = true;
        std::printf("start-up to the first frame    %6.1f ms\n", LifetimeMs());
        bench->window->Write(bench->file);
        bench->writing = true;
        bench->lastPaintMs = now;
        return;
    }
    if (!bench->writing) return;
    bench->work.push_back(now - bench->frameStartMs);
    bench->cpu.push_back(ThreadCpuMs() - bench->frameStartCpuMs);
    bench->intervals.push_back(now - bench->lastPaintMs);
    bench->lastPaintMs = now;
    if (!bench->window->Busy()) {
        bench->writing = false;
        std::printf("%d devices written\n", bench->devices);
        Percentiles("frame work (update..paint)", bench->work);
        Percentiles("  of it the window thread's", bench->cpu);
        Percentiles("frame interval", bench->intervals);
        gtk_window_destroy(bench->window->Window());
    }
}

void OnActivate(GtkApplication* app, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    std::vector<korvane::cli::FleetDevice> devices;
    for (int i = 0; i < bench->devices; ++i) {
        korvane::DeviceAddress address{htonl(0x7F000001u + i)};
        const std::string name = korvane::cli::DottedAddress(address);
        devices.push_back({name, address});
    }
    bench->window = new FleetWindow(app, devices, false, {}, nullptr);
    gtk_widget_realize(GTK_WIDGET(bench->window->Window()));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(bench->window->Window()));
    g_signal_connect(clock, "update", G_CALLBACK(OnUpdate), bench);
    g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), bench);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE DEVICES\n", argv[0]);
        return 64;
    }
    Bench bench;
    bench.file = argv[1];
    bench.devices = std::atoi(argv[2]);
    GtkApplication* app = gtk_application_new("org.korvane.WindowBench", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(OnActivate), &bench);
    const int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}
