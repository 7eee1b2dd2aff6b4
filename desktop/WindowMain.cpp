// korvane-window: the native window. Its devices come from the command line
// as the fleet takes them, or from a search when none is named.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>

#include "cli/DeviceList.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"
#include "cli/Ledger.h"
#include "desktop/FleetWindow.h"

namespace {

struct Start {
    std::vector<korvane::cli::FleetDevice> devices;
    bool search;
    korvane::desktop::AllowList allowed;
    korvane::cli::Ledger* ledger;
};

void OnActivate(GtkApplication* app, gpointer start) {
    auto* from = static_cast<Start*>(start);
    // The window owns itself and is freed when it is destroyed.
    new korvane::desktop::FleetWindow(app, from->devices, from->search, from->allowed, from->ledger);
}

int Refuse(const std::string& why, int exitStatus) {
    std::fprintf(stderr, "korvane-window: %s\n", why.c_str());
    return exitStatus;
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
    std::string ledgerPath;
    std::string allowListPath;
    app.add_option("-d,--device", names, "a device's IPv4 address or host name (repeatable)");
    app.add_option("--devices-from", listPath,
                   "a file naming one device a line (# comments, - for stdin)");
    app.add_option("--expect-devices", allowListPath,
                   "with the search: the devices that may answer, in --devices-from's format; "
                   "when another answers, nothing is written to any device");
    app.add_option("--ledger", ledgerPath,
                   "records every device's run in this SQLite file, as korvane-direct --ledger does");
    app.set_version_flag("--version", std::string("korvane-window ") + KORVANE_VERSION);
    CLI11_PARSE(app, argc, argv);

    Start start{{}, names.empty() && listPath.empty(), {allowListPath, {}}, nullptr};
    std::string why;
    for (const std::string& name : names) {
        if (!korvane::cli::AcceptedName(name, why)) return Refuse("--device: " + why, korvane::cli::kExitUsage);
    }
    if (!start.search) {
        if (!allowListPath.empty()) {
            return Refuse("--expect-devices is for the search: name no --device or --devices-from",
                          korvane::cli::kExitUsage);
        }
        // Each device shown as the person wrote it, on the command line or in the list.
        if (const int status = korvane::cli::CollectDevices(names, listPath, start.devices, why)) {
            return Refuse(why, status);
        }
    } else if (!allowListPath.empty()) {
        if (const int status = korvane::cli::CollectDevices({}, allowListPath, start.allowed.devices, why)) {
            return Refuse("--expect-devices: " + why, status);
        }
    }
    // Before the window opens: a ledger that cannot record is refused.
    std::optional<korvane::cli::Ledger> ledger;
    if (!ledgerPath.empty()) {
        if (!ledger.emplace().Open(ledgerPath, why)) {
            return Refuse(why + "; nothing was sent", korvane::cli::kExitUsage);
        }
        start.ledger = &*ledger;
    }

    GtkApplication* gtk = gtk_application_new("org.korvane.Window", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(gtk, "activate", G_CALLBACK(OnActivate), &start);
    // GTK gets the program's name only: the options were ours.
    const int status = g_application_run(G_APPLICATION(gtk), 1, argv);
    g_object_unref(gtk);
    return status;
}
