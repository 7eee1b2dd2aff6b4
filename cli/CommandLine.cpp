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
               "  4    the file was refused (cannot be opened or read, or empty; with --no-cut,\n"
               "       longer than 524288 bytes); nothing was sent\n") +
           (edition == Edition::Discovery
                ? "  5    more than one device answered and --one-device was given, or a host\n"
                  "       not in --expect-devices answered; nothing was sent\n"
                : "") +
           "  64   usage error, or the ledger cannot be used; nothing was sent\n"
           "  124  the --timeout passed; every connection is closed at once\n"
           "  130  interrupted (SIGINT or SIGTERM); the connection is closed at once\n"
           "\n"
           "stdout carries the update's texts (or, with --json, one JSON event per line);\n"
           "stderr names the device and the image and ends with one summary line.";
}

// "--json" alone means every event, "--json=results" fewer: CLI11 writes
// such a flag as "--json{events}", which says nothing to a reader.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        const std::size_t implied = name.find("{events}");
        return implied == std::string::npos ? name : name.replace(implied, 8, "[=results]");
    }
};

// The search's options, and which of the others each rules out.
void AddSearchOptions(CLI::App& app, SearchOptions& search, std::string& expectDevicesFrom,
                      CLI::Option* file, CLI::Option* devices, CLI::Option* devicesFrom) {
    CLI::Option* scan = app.add_flag("--scan", search.scan,
                                     "list every device that answers the search, and update none");
    app.add_option("--wait", search.waitSeconds, "with --scan, --all, --expect-devices, --dry-run or --skip-current: how long to listen for answers (default 3, at most 60)")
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
    CLI::Option* expected = app.add_option(
        "--expect-devices", expectDevicesFrom,
        "the devices the search may find (format of --devices-from); when another host answers, "
        "nothing is sent to any device; with --all, a listed device that does not answer is not found")
        ->type_name("LIST");
    expected->excludes(scan);
    scan->excludes(file);
    oneDevice->excludes(scan)->excludes(all);
    all->excludes(scan);
    devices->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all)->excludes(expected);
    devicesFrom->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all)->excludes(expected);
}

void AddUnattendedOptions(CLI::App& app, UnattendedOptions& options, bool& history) {
    app.add_option("--timeout", options.timeoutSeconds,
                   "end the whole run after SECONDS as if interrupted, with exit status 124")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.001, 1e6));
    app.add_option("--report", options.reportPath,
                   "at the end, write one JSON document of the run to FILE, atomically "
                   "(docs/json-report.md)")
        ->type_name("FILE");
    app.add_option("--label", options.label, "a name for this run, carried in the JSON and the report")
        ->type_name("TEXT");
    app.add_flag("--dry-run", options.dryRun,
                 "read and check the image, find the devices, and say what would be written, "
                 "without connecting to any device");
    app.add_flag("--no-cut", options.noCut,
                 "refuse (exit 4) a file longer than 524288 bytes instead of cutting it");
    CLI::Option* ledger = app.add_option("--ledger", options.ledgerPath,
                                         "record every device's run in this SQLite database "
                                         "(docs/ledger.md)")
                              ->type_name("FILE");
    app.add_flag("--skip-current", options.skipCurrent,
                 "with --ledger: skip a device whose last run wrote this image into the same unit");
    app.add_flag("--history", history,
                 "print the ledger's entries, newest first (with --device: that device's), and update "
                 "nothing")
        ->needs(ledger);
}

}  // namespace

bool ParseCommandLine(const Program& program, int argc, char** argv, CommandLine& line,
                      int& exitStatus) {
    const bool discovery = program.edition == Edition::Discovery;
    CLI::App app("Writes a firmware image into a device on the local network.", program.name);
    app.formatter(std::make_shared<HelpFormatter>());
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
    std::string jsonVolume;
    app.add_flag("--json{events}", jsonVolume,
                 "newline-delimited JSON events on stdout instead of the texts (docs/json-events.md); "
                 "--json=results: only the start, device, result and summary events")
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& volume) {
                return volume == "events" || volume == "results" ? std::string()
                                                                 : std::string("--json=results is the only value");
            },
            "", ""));
    AddUnattendedOptions(app, line.unattended, line.history);
    app.add_flag("-q,--quiet", line.quiet, "show the verdict only");
    CLI::Option* file = app.add_option("FILE", line.file, "the firmware image")->type_name("");
    if (discovery) {
        AddSearchOptions(app, line.search, line.unattended.expectDevicesFrom, file, devices, devicesFrom);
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
    line.json = !jsonVolume.empty();
    line.jsonVolume = jsonVolume.empty()           ? JsonVolume::Off
                      : jsonVolume == "results" ? JsonVolume::Results
                                                : JsonVolume::Events;
    if (line.history) return true;
    if (line.unattended.skipCurrent && line.unattended.ledgerPath.empty()) {
        exitStatus = UsageError(program, "--skip-current needs --ledger");
        return false;
    }
    if (discovery && app.count("--wait") > 0 && !line.search.scan && !line.SearchesFirst() &&
        !line.Fleet()) {
        exitStatus = UsageError(program, "--wait needs --scan, --all, --expect-devices, --dry-run or --skip-current");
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
