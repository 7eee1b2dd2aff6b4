/*
 * Runs the desktop window: a drop area, a notice line, an optional search bar and one
 * DeviceRowView per device. A dropped file starts a fleet run through FleetRunner, whose threads
 * write into the DeviceBoard; a per-frame tick installed by Write takes the board's changes and
 * draws them until the runner is no longer busy. A search runs on a thread of its own with its own
 * RunStop. It fills m_found and m_searchFailure, then hands back to the main loop through an idle
 * callback that joins it, checks the allow-list and adds rows. The object deletes itself when its
 * window is destroyed.
 */
#include "desktop/FleetWindow.h"

#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "cli/Scan.h"

namespace korvane::desktop {
namespace {

constexpr char kPrompt[] = "Drop a firmware file here to write it to every device below";
constexpr char kRefusedWhileBusy[] = "An update is running: the dropped file was not written.";
constexpr char kRefusedWhileSearching[] =
    "A search is running: the dropped file was not written. Drop it again once it has ended.";
// As long as `korvane --scan` listens by default.
constexpr int kSearchWaitMs = 3000;

constexpr char kStyle[] =
    ".drop-area { border: 2px dashed alpha(currentColor, 0.4); border-radius: 8px; padding: 24px; }"
    ".notice { color: #8a4b00; font-weight: bold; }"
    ".device-row { padding: 4px 8px; }"
    // Bars thick enough to read from across the bench.
    ".device-row progressbar > trough, .device-row progressbar > trough > progress { min-height: 14px; }"
    ".device-row.failed { background-color: #f6c9c4; color: #7a0d05; }";

}  // namespace

FleetWindow::FleetWindow(GtkApplication* app, std::vector<cli::FleetDevice> devices, bool search,
                         AllowList allowed, cli::Ledger* ledger)
    : m_runner(m_board, ledger), m_allowed(std::move(allowed)) {
    // The display keeps its own reference to the provider, so this one is released right after the
    // provider is added.
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kStyle, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(style),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);

    m_window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(m_window), "Korvane");
    gtk_window_set_icon_name(GTK_WINDOW(m_window), "korvane-window");
    gtk_window_set_default_size(GTK_WINDOW(m_window), 960, 480);

    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(page, 12);
    gtk_widget_set_margin_end(page, 12);
    gtk_widget_set_margin_top(page, 12);
    gtk_widget_set_margin_bottom(page, 12);

    GtkWidget* dropArea = gtk_label_new(kPrompt);
    gtk_widget_add_css_class(dropArea, "drop-area");
    gtk_box_append(GTK_BOX(page), dropArea);

    m_notice = gtk_label_new("");
    gtk_widget_add_css_class(m_notice, "notice");
    gtk_label_set_xalign(GTK_LABEL(m_notice), 0.0f);
    gtk_box_append(GTK_BOX(page), m_notice);

    // The search bar exists only when searching; otherwise m_searchButton and m_addressEntry stay
    // null. Write and OnTick check for that, and StartSearch and OnSearchEnded are reached only
    // when searching.
    if (search) {
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        m_searchButton = gtk_button_new_with_label("Search again");
        g_signal_connect(m_searchButton, "clicked", G_CALLBACK(OnSearchAgain), this);
        m_addressEntry = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(m_addressEntry), "address or host name");
        gtk_accessible_update_property(GTK_ACCESSIBLE(m_addressEntry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       "device to add", -1);
        // Pressing Enter in the entry and clicking Add share one handler.
        g_signal_connect(m_addressEntry, "activate", G_CALLBACK(OnAddAddress), this);
        GtkWidget* add = gtk_button_new_with_label("Add");
        g_signal_connect(add, "clicked", G_CALLBACK(OnAddAddress), this);
        gtk_box_append(GTK_BOX(bar), m_searchButton);
        gtk_box_append(GTK_BOX(bar), m_addressEntry);
        gtk_box_append(GTK_BOX(bar), add);
        gtk_box_append(GTK_BOX(page), bar);
    }

    m_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_rows), GTK_ACCESSIBLE_PROPERTY_LABEL, "devices", -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), m_rows);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_append(GTK_BOX(page), scroller);
    gtk_window_set_child(GTK_WINDOW(m_window), page);

    // The whole window takes the drop, as the prompt invites.
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    g_signal_connect(target, "drop", G_CALLBACK(OnDrop), this);
    gtk_widget_add_controller(page, GTK_EVENT_CONTROLLER(target));

    // OnCloseRequest can keep the window open during a run; on destroy, OnDestroy deletes this
    // object, so no handler may use it afterwards.
    g_signal_connect(m_window, "close-request", G_CALLBACK(OnCloseRequest), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(OnDestroy), this);

    // AddRow drops a repeated address, so a device named twice gets one row.
    for (cli::FleetDevice& device : devices) AddRow(std::move(device));
    if (search) StartSearch();
    gtk_window_present(GTK_WINDOW(m_window));
}

// The search thread is stopped and joined before the idle source is removed, so it cannot queue
// OnSearchEnded after the removal. Only then are the runs stopped, before the runner and the board
// are destroyed.
FleetWindow::~FleetWindow() {
    if (m_search.joinable()) {
        m_stopSearch->Request(posix::StopCause::Signal);
        m_search.join();
    }
    g_idle_remove_by_data(this);  // a search's answers nobody will show
    m_runner.Stop();
}

bool FleetWindow::AddRow(cli::FleetDevice device) {
    // Devices are compared by their network-order address, so a host name and its dotted address
    // count as one device.
    const std::string address = cli::DottedAddress(device.address);
    for (const cli::FleetDevice& known : m_devices) {
        if (known.address.networkOrder == device.address.networkOrder) return false;
    }
    auto view = std::make_unique<DeviceRowView>(device.written, address);
    gtk_box_append(GTK_BOX(m_rows), view->Widget());
    m_views.push_back(std::move(view));
    m_devices.push_back(std::move(device));
    return true;
}

void FleetWindow::Notice(const std::string& text) { gtk_label_set_text(GTK_LABEL(m_notice), text.c_str()); }

gboolean FleetWindow::OnDrop(GtkDropTarget*, const GValue* value, double, double, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // As on Windows, a drop of several files writes the first.
    GSList* files = static_cast<GSList*>(g_value_get_boxed(value));
    // An empty file list arrives as null.
    if (files == nullptr) return FALSE;
    // A file with no local path gives null; the returned string must be freed with g_free, so it
    // is copied first.
    char* path = g_file_get_path(G_FILE(files->data));
    if (path == nullptr) {
        window->Notice("Only a local file can be written.");
        return FALSE;
    }
    const std::string file = path;
    g_free(path);
    // Returning FALSE tells GTK the drop was not accepted.
    if (window->m_runner.Busy()) {
        window->Notice(kRefusedWhileBusy);
        return FALSE;
    }
    window->Write(file);
    return TRUE;
}

void FleetWindow::Write(const std::string& file) {
    if (m_devices.empty()) {
        Notice("No device to write to: search again or add an address.");
        return;
    }
    if (!m_refusal.empty()) {
        Notice(m_refusal);
        return;
    }
    // Refused, not held until the search ends: the rows may change under the
    // file (a stranger refuses them all, new devices join them), and what is
    // written is what the person saw when dropping. A held drop would also
    // write later with nobody looking, perhaps after they walked away.
    if (m_search.joinable()) {
        Notice(kRefusedWhileSearching);
        return;
    }
    // Start receives a copy of m_devices, so rows added later leave the run's device list as it
    // was.
    if (!m_runner.Start(file, m_devices)) {
        Notice("The update could not start: the system has no room for another thread. Nothing was sent.");
        return;
    }
    Notice("");
    // m_drawing stops a second callback from being added when a new run starts before the last
    // tick has removed itself; OnTick clears the flag when it does.
    if (!m_drawing) gtk_widget_add_tick_callback(m_window, OnTick, this, nullptr);
    m_drawing = true;
    // Search again stays disabled for the run, and OnTick enables it once the run ends.
    if (m_searchButton != nullptr) gtk_widget_set_sensitive(m_searchButton, FALSE);
}

// Once per frame while a run goes on: each changed row drawn once, with
// its latest state, however many texts came since.
gboolean FleetWindow::OnTick(GtkWidget*, GdkFrameClock*, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // Busy is read before the changes are taken, so anything a run wrote before ending is drawn in
    // this pass. Read afterwards, a change made between the two reads could be left undrawn once
    // the callback is removed.
    const bool ended = !window->m_runner.Busy();  // before the last changes are taken
    for (const RowChange& change : window->m_board.TakeChanges()) {
        // Writes are refused while searching, and OnAddAddress refuses while a run is busy. So the
        // board has as many rows as m_devices had at Start, and m_views never shrinks, which keeps
        // the index in range.
        window->m_views[change.row]->Show(change.state);
    }
    if (!ended) return G_SOURCE_CONTINUE;
    window->m_drawing = false;
    if (window->m_searchButton != nullptr) gtk_widget_set_sensitive(window->m_searchButton, TRUE);
    return G_SOURCE_REMOVE;
}

gboolean FleetWindow::OnCloseRequest(GtkWindow*, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // Returning FALSE lets the window close; TRUE keeps it open while the person answers the
    // dialog.
    if (!window->m_runner.Busy()) return FALSE;
    GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(window->m_window), GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                            "An update is running. Stop it and close?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(ask), "Every connection is closed at once; the devices may hold a partial image.");
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "Keep running", GTK_RESPONSE_CANCEL, "Stop and close",
                           GTK_RESPONSE_ACCEPT, nullptr);
    g_signal_connect(ask, "response", G_CALLBACK(OnCloseAnswer), self);
    gtk_window_present(GTK_WINDOW(ask));
    return TRUE;
}

void FleetWindow::OnCloseAnswer(GtkDialog* dialog, int response, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // The dialog is closed either way. Only "Stop and close" stops every run, waiting for them,
    // and then destroys the window, which deletes this object through OnDestroy.
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (response != GTK_RESPONSE_ACCEPT) return;
    window->m_runner.Stop();
    gtk_window_destroy(GTK_WINDOW(window->m_window));
}

void FleetWindow::OnDestroy(GtkWidget*, gpointer self) { delete static_cast<FleetWindow*>(self); }

void FleetWindow::StartSearch() {
    // A std::thread that is still joinable must not be assigned to, so any earlier search thread
    // is joined first.
    if (m_search.joinable()) m_search.join();
    gtk_widget_set_sensitive(m_searchButton, FALSE);
    Notice("Searching for devices…");
    m_found.clear();
    m_searchFailure.clear();
    // Each search gets a fresh RunStop, which the destructor requests to end that search early.
    m_stopSearch = std::make_unique<posix::RunStop>();
    m_search = std::thread([this] {
        // The same search as `korvane --all`; every host that answers is listed.
        std::vector<cli::ScanAnswer> answers;
        // m_found and m_searchFailure are written only by this thread, and the main thread reads
        // them only after OnSearchEnded has joined it.
        if (cli::ScanDevices(cli::ScanRequest{kSearchWaitMs, {}, false, ""}, *m_stopSearch, answers,
                             m_searchFailure)) {
            for (const cli::ScanAnswer& answer : answers) {
                // A found device's written name is its dotted address, so its row shows the
                // address once.
                m_found.push_back({cli::DottedAddress(answer.address), answer.address});
            }
        }
        // OnSearchEnded runs on the main thread, where GTK may be used; queuing it is this
        // thread's last step.
        g_idle_add(OnSearchEnded, this);
    });
}

gboolean FleetWindow::OnSearchEnded(gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // The thread queued this call as its last step, so the join waits at most for the thread to
    // return.
    window->m_search.join();
    // With no allow-list path, any device that answers is accepted; otherwise Strangers gives the
    // names of the answers to report.
    const std::vector<std::string> strangers =
        window->m_allowed.path.empty() ? std::vector<std::string>{}
                                       : cli::Strangers(window->m_allowed.devices, window->m_found);
    if (!strangers.empty()) {
        std::string names;
        for (const std::string& name : strangers) names += (names.empty() ? "" : ", ") + name;
        // The refusal is kept, and Write refuses every drop until a later search finds no
        // stranger; none of this search's devices are added.
        window->m_refusal = "Refused: " + names + " answered and " + (strangers.size() == 1 ? "is" : "are") +
                            " not in " + window->m_allowed.path + "; nothing is written to any device.";
        window->Notice(window->m_refusal);
        // The button is enabled again unless a run is under way, in which case OnTick enables it
        // when the run ends.
        gtk_widget_set_sensitive(window->m_searchButton, !window->m_runner.Busy());
        return G_SOURCE_REMOVE;
    }
    // Clearing the refusal lets drops through again.
    window->m_refusal.clear();
    // AddRow skips devices already listed, so a repeat search adds only new rows, while the notice
    // still counts every answer.
    for (const cli::FleetDevice& device : window->m_found) window->AddRow(device);
    if (!window->m_searchFailure.empty()) {
        window->Notice("The search failed: " + window->m_searchFailure);
    } else if (window->m_found.empty()) {
        window->Notice("No device answered.");
    } else {
        window->Notice(std::to_string(window->m_found.size()) +
                       (window->m_found.size() == 1 ? " device answered." : " devices answered."));
    }
    gtk_widget_set_sensitive(window->m_searchButton, !window->m_runner.Busy());
    return G_SOURCE_REMOVE;
}

void FleetWindow::OnSearchAgain(GtkButton*, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // A click while a search is running is ignored; StartSearch disables the button anyway.
    if (!window->m_search.joinable()) window->StartSearch();
}

void FleetWindow::OnAddAddress(GtkWidget*, gpointer self) {
    auto* window = static_cast<FleetWindow*>(self);
    // While a run is under way, the device list is left as the run started with it.
    if (window->m_runner.Busy()) {
        window->Notice("An update is running: add devices once it has ended.");
        return;
    }
    const std::string name = gtk_editable_get_text(GTK_EDITABLE(window->m_addressEntry));
    DeviceAddress address;
    std::string why;
    if (!cli::ResolveDevice(name, address, why)) {
        window->Notice(why);
        return;
    }
    const std::string dotted = cli::DottedAddress(address);
    if (!window->AddRow({name, address})) {
        window->Notice(name == dotted ? name + " is listed already." : name + " is " + dotted + ", listed already.");
        return;
    }
    // The entry is cleared only on success, so a name that failed to resolve or was already listed
    // stays there to be corrected.
    gtk_editable_set_text(GTK_EDITABLE(window->m_addressEntry), "");
    window->Notice("");
}

}  // namespace korvane::desktop
