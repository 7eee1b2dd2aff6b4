// The window: a drop area with the prompt, a notice for what was refused,
// the devices' rows, and, when no device was named, the search's own bar
// (search again, add an address by hand).
#pragma once

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/FleetEngine.h"
#include "cli/Ledger.h"
#include "desktop/DeviceBoard.h"
#include "desktop/DeviceRowView.h"
#include "desktop/FleetRunner.h"
#include "platform/posix/RunStop.h"

namespace korvane::desktop {

// What the search may find: every device that answers must be listed, as
// the command line's --expect-devices asks.
struct AllowList {
    std::string path;  // empty: any device may answer
    std::vector<cli::FleetDevice> devices;
};

class FleetWindow {
public:
    // `search`: no device was named; the window finds them itself, and
    // `allowed` says which may answer. `ledger`: where each run is recorded.
    FleetWindow(GtkApplication* app, std::vector<cli::FleetDevice> devices, bool search, AllowList allowed,
                cli::Ledger* ledger);
    ~FleetWindow();

    // What a drop does: writes `file` into every listed device, unless a
    // search still runs or the last one found a host not on the allow-list.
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
    bool AddRow(cli::FleetDevice device);
    void StartSearch();

    GtkWidget* m_window;
    GtkWidget* m_notice;
    GtkWidget* m_rows;
    GtkWidget* m_searchButton = nullptr;
    GtkWidget* m_addressEntry = nullptr;
    std::vector<cli::FleetDevice> m_devices;
    std::vector<std::unique_ptr<DeviceRowView>> m_views;
    DeviceBoard m_board;
    FleetRunner m_runner;
    bool m_drawing = false;  // the rows are redrawn every frame while a run goes on

    // The search runs on a thread of its own and hands its answers back.
    std::thread m_search;
    std::unique_ptr<posix::RunStop> m_stopSearch;  // each search's own
    std::vector<cli::FleetDevice> m_found;
    std::string m_searchFailure;
    AllowList m_allowed;
    // The last search found a device not on the allow-list: nothing is
    // written to any device until a search finds none.
    std::string m_refusal;
};

}  // namespace korvane::desktop
