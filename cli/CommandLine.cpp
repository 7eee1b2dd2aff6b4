#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "BuildSettings.h"
#include "cli/ExitStatus.h"

namespace korvane::cli {
namespace {

std::string Details(Edition edition) {
    const std::string withoutDevice =
        edition == Edition::Direct
            ? std::string("the one this program was built for,\n") + kBuiltInDeviceAddressText + "."
            : std::string("the first host\non the local network that answers a UDP broadcast search.");
    return "Writes the firmware image FILE into the device at TCP port " +
           std::to_string(kDevicePort) +
           " and shows\neach step as it happens. At most 524288 bytes are sent: a longer file is cut,\n"
           "as the device takes no more. Without --device, the device is " + withoutDevice + "\n\n";
}

std::string ExitStatuses(Edition edition) {
    return std::string(
               "Exit status:\n"
               "  0    the update succeeded\n"
               "  1    the update failed after the first block was sent: the device may hold a\n"
               "       partial image\n"
               "  2    no device found\n"
               "  3    the device could not be reached; nothing was sent\n"
               "  4    the file was refused (cannot be opened or read, or empty); nothing was sent\n") +
           (edition == Edition::Discovery
                ? "  5    more than one device answered and --one-device was given; nothing was sent\n"
                : "") +
           "  64   usage error\n"
           "  130  interrupted (SIGINT or SIGTERM); the connection is closed at once\n"
           "\n"
           "stdout carries the update's texts (or, with --json, one JSON event per line);\n"
           "stderr names the device and the image and ends with one summary line.";
}

// The search's options, and which of the others each rules out.
void AddSearchOptions(CLI::App& app, SearchOptions& search, CLI::Option* file, CLI::Option* devices,
                      CLI::Option* devicesFrom) {
    CLI::Option* scan = app.add_flag("--scan", search.scan,
                                     "list every device that answers the search, and update none");
    app.add_option("--wait", search.waitSeconds, "with --scan or --all: how long to listen for answers (default 3, at most 60)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 60.0));
    CLI::Option* interface = app.add_option(
        "--interface", search.interface,
        "search on this interface only, by its subnet's broadcast address; 'all': on every "
        "interface that can broadcast")->type_name("NAME");
    CLI::Option* oneDevice = app.add_flag(
        "--one-device", search.oneDevice,
        "refuse to update when more than one device answers (waits 500 ms more for others)");
    CLI::Option* all = app.add_flag("--all", search.all,
                                    "update every device that --scan would list, all at once");
    scan->excludes(file);
    oneDevice->excludes(scan)->excludes(all);
    all->excludes(scan);
    devices->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all);
    devicesFrom->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all);
}

}  // namespace

bool ParseCommandLine(const Program& program, int argc, char** argv, CommandLine& line,
                      int& exitStatus) {
    const bool discovery = program.edition == Edition::Discovery;
    CLI::App app("Writes a firmware image into a device on the local network.", program.name);
    app.set_version_flag("--version", std::string(program.name) + " " + program.version);
    CLI::Option* devices =
        app.add_option("-d,--device", line.devices,
                       "the device's IPv4 address or host name, instead of " +
                           std::string(discovery ? "the broadcast search" : "the built-in address") +
                           "; given several times, all of them are updated at once")
            ->type_name("ADDR")
            ->allow_extra_args(false);
    CLI::Option* devicesFrom = app.add_option(
        "--devices-from", line.devicesFrom,
        "update every device listed in LIST (one address or host name a line, # starts a comment; "
        "- reads stdin)")->type_name("LIST");
    app.add_option("--jobs", line.jobs, "with several devices: how many are updated at once (default 64)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
    app.add_flag("--json", line.json, "newline-delimited JSON events on stdout instead of the texts "
                                      "(docs/json-events.md)");
    app.add_flag("-q,--quiet", line.quiet, "show the verdict only");
    CLI::Option* file = app.add_option("FILE", line.file, "the firmware image")->type_name("");
    if (discovery) {
        AddSearchOptions(app, line.search, file, devices, devicesFrom);
    } else {
        file->required();
    }
    app.footer(Details(program.edition) + ExitStatuses(program.edition));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        exitStatus = app.exit(help);
        return false;
    } catch (const CLI::CallForVersion& version) {
        exitStatus = app.exit(version);
        return false;
    } catch (const CLI::ParseError& error) {
        exitStatus = UsageError(program, error.what());
        return false;
    }
    if (discovery && app.count("--wait") > 0 && !line.search.scan && !line.search.all) {
        exitStatus = UsageError(program, "--wait needs --scan or --all");
        return false;
    }
    if (line.file.empty() && !line.search.scan) {
        exitStatus = UsageError(program, "FILE is required");
        return false;
    }
    if (line.json && line.quiet) {
        exitStatus = UsageError(program, "--json and --quiet exclude each other");
        return false;
    }
    return true;
}

int UsageError(const Program& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program.name, why.c_str(),
                 program.name);
    return kExitUsage;
}

}  // namespace korvane::cli
