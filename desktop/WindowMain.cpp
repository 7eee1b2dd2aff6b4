// korvane-window: the native window. Its devices come from the command line
// as the fleet takes them, or from a search when none is named.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <vector>

#include "cli/DeviceList.h"
#include "desktop/FleetWindow.h"

namespace {

struct Start {
    std::vector<korvane::desktop::ListedDevice> devices;
    bool search;
};

void OnActivate(GtkApplication* app, gpointer start) {
    auto* from = static_cast<Start*>(start);
    // The window owns itself and is freed when it is destroyed.
    new korvane::desktop::FleetWindow(app, from->devices, from->search);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows a window that writes a dropped firmware file into every listed device at once, "
                 "one row per device with its progress and status text.\n"
                 "Without --device or --devices-from it searches the local network for devices "
                 "(a UDP broadcast) and lists every one that answers.",
                 "korvane-window"};
    std::vector<std::string> names;
    std::string listPath;
    app.add_option("-d,--device", names, "a device's IPv4 address or host name (repeatable)");
    app.add_option("--devices-from", listPath,
                   "a file naming one device a line (# comments, - for stdin)");
    app.set_version_flag("--version", std::string("korvane-window ") + KORVANE_VERSION);
    // The ledger (--ledger FILE) and the allow-list (--expect-devices) of
    // unattended runs are taken here, as the command line takes them.
    CLI11_PARSE(app, argc, argv);

    Start start{{}, names.empty() && listPath.empty()};
    if (!start.search) {
        std::vector<korvane::cli::FleetDevice> devices;
        std::string why;
        if (!korvane::cli::CollectDevices(names, listPath, devices, why)) {
            std::fprintf(stderr, "korvane-window: %s\n", why.c_str());
            return 64;
        }
        // The --device names come first, as written; a list's lines show their address.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            start.devices.push_back({i < names.size() ? names[i] : devices[i].name, devices[i]});
        }
    }

    GtkApplication* gtk = gtk_application_new("org.korvane.Window", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk, "activate", G_CALLBACK(OnActivate), &start);
    // GTK gets the program's name only: the options were ours.
    const int status = g_application_run(G_APPLICATION(gtk), 1, argv);
    g_object_unref(gtk);
    return status;
}
