// The window: a drop area with the prompt, a notice for what was refused,
// the devices' rows, and, when no device was named, the search's own bar
// (search again, add an address by hand).
#pragma once

#include <atomic>
#include <csignal>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/Fleet.h"
#include "desktop/DeviceBoard.h"
#include "desktop/DeviceRowView.h"
#include "desktop/FleetRunner.h"

namespace korvane::desktop {

struct ListedDevice {
    std::string name;  // as the person wrote it
    cli::FleetDevice device;
};

class FleetWindow {
public:
    // `search`: no device was named; the window finds them itself.
    FleetWindow(GtkApplication* app, std::vector<ListedDevice> devices, bool search);
    ~FleetWindow();

    // What a drop does: writes `file` into every listed device.
    void Write(const std::string& file);
    bool Busy() const { return m_runner.Busy(); }
    GtkWindow* Window() const { return GTK_WINDOW(m_window); }

private:
    static gboolean OnDrop(GtkDropTarget*, const GValue* value, double, double, gpointer self);
    static gboolean OnCloseRequest(GtkWindow*, gpointer self);
    static void OnCloseAnswer(GtkDialog* dialog, int response, gpointer self);
    static gboolean OnTick(GtkWidget*, GdkFrameClock*, gpointer self);
    static void OnSearchAgain(GtkButton*, gpointer self);
    static void OnAddAddress(GtkWidget*, gpointer self);
    static gboolean OnSearchEnded(gpointer self);
    static void OnDestroy(GtkWidget*, gpointer self);

    void Notice(const std::string& text);
    // False when the device is listed already, under whichever name.
    bool AddRow(ListedDevice device);
    void StartSearch();

    GtkWidget* m_window;
    GtkWidget* m_notice;
    GtkWidget* m_rows;
    GtkWidget* m_searchButton = nullptr;
    GtkWidget* m_addressEntry = nullptr;
    std::vector<ListedDevice> m_devices;
    std::vector<std::unique_ptr<DeviceRowView>> m_views;
    DeviceBoard m_board;
    FleetRunner m_runner{m_board};
    bool m_drawing = false;  // the rows are redrawn every frame while a run goes on

    // The search runs on a thread of its own and hands its answers back.
    std::thread m_search;
    volatile std::sig_atomic_t m_stopSearch = 0;
    std::atomic<bool> m_searchEnded{true};
    std::vector<cli::FleetDevice> m_found;
    std::string m_searchFailure;
};

}  // namespace korvane::desktop
