/*
 * Builds the CLI11 parser for one edition: direct or discovery. Search options are added only for
 * discovery, and the help footer and exit-status list differ by edition too. ParseCommandLine
 * parses into CommandLine and then applies checks the library's own option rules do not cover. It
 * returns false with an exit status for help, version or any usage error. Every usage error goes
 * through UsageError, which prints the reason and a hint and yields kExitUsage.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "BuildSettings.h"
#include "cli/DeviceName.h"
#include "cli/ExitStatus.h"

namespace korvane::cli {
namespace {

// The text for no --device differs by edition: the built-in address for direct, the broadcast
// search for discovery.
std::string Details(Edition edition) {
    const std::string withoutDevice =
        edition == Edition::Direct
            ? std::string("the one this\nprogram was built for, ") + kBuiltInDeviceAddressText + "."
            : std::string("the first host\non the local network that answers a UDP broadcast search.");
    return "Writes the firmware image FILE into the device at TCP port " +
           std::to_string(kDevicePort) +
           " and shows\neach step as it happens. At most 524288 bytes are sent: a longer file is cut,\n"
           "as the device takes no more. Without --device, the device is " + withoutDevice + "\n\n"
           "Only the device's acknowledgement of every block says that the update\n"
           "succeeded: the protocol has no way to read the image back.\n"
           "A host name that does not resolve is a device not found (exit status 2);\n"
           "an address written otherwise than a.b.c.d (127.1, 0x7f.0.0.1, leading zeros)\n"
           "is a usage error.\n\n";
}

// Exit status 5 is listed only for the discovery edition, whose search options are the only ones
// that can cause it.
std::string ExitStatuses(Edition edition) {
    return std::string(
               "Exit status:\n"
               "  0    the update succeeded\n"
               "  1    the update failed after the first block was sent: the device may hold a\n"
               "       partial image\n"
               "  2    no device found\n"
               "  3    the device could not be reached; nothing was sent\n"
               "  4    the file was refused (cannot be opened or read, empty, not the image\n"
               "       --expect-sha256 names, or, with --no-cut, longer than 524288 bytes);\n"
               "       nothing was sent\n") +
           (edition == Edition::Discovery
                ? "  5    more than one device answered and --one-device was given, or a host\n"
                  "       not in --expect-devices answered; nothing was sent\n"
                : "") +
           "  64   usage error, or the ledger or the --report path cannot be used; nothing\n"
           "       was sent\n"
           "  71   the system has too little memory, or no timer for --timeout, for the run\n"
           "  73   the run's record could not be written (the --ledger was locked by another\n"
           "       program for 10 s, or the disk is full; or the --report could not be\n"
           "       written, and none is left at that path): a device the ledger could not\n"
           "       mark as being written was left alone; a success not recorded is no success\n"
           "  124  the --timeout passed; every connection is closed at once\n"
           "  130  interrupted (SIGINT or SIGTERM); the connection is closed at once\n"
           "\n"
           "stdout carries the update's texts, one per line when stdout is not a terminal\n"
           "(or, with --json, one JSON event per line; the events are described in the\n"
           "manual page and in /usr/share/doc/korvane/json-events.md); stderr names the\n"
           "device and the image and ends with one summary line. Colour follows\n"
           "--color and NO_COLOR.";
}

// Help for people: each option with its placeholder only, not the option
// library's notes on types, ranges and exclusions (the text says those).
// Each description is wrapped to fit 80 columns beside its option.
class PlainHelp final : public CLI::Formatter {
public:
    // "--json" alone means every event, "--json=results" fewer: the option
    // library writes such a flag as "--json{events}", which says nothing to a reader.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        // The library's name for the `--json{events}` flag contains the literal "{events}", eight
        // characters, replaced here by "[=results]"; other names pass through unchanged.
        std::string name = CLI::Formatter::make_option_name(option, positional);
        const std::size_t implied = name.find("{events}");
        return implied == std::string::npos ? name : name.replace(implied, 8, "[=results]");
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // Flags have a type size of 0, so they get no placeholder; options without a type name,
        // FILE among them, get none either.
        if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
        return " " + option->get_type_name();
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        // With the column width of 26 set in ParseCommandLine, descriptions wrap at 79 − 26 = 53
        // characters.
        const std::size_t width = 79 - get_column_width();
        std::string wrapped;
        std::size_t lineLength = 0;
        std::istringstream words(option->get_description());
        for (std::string word; words >> word;) {
            // A word goes on a new line when adding it and a space would pass the width. A single
            // word longer than the width is still placed whole on its own line.
            if (lineLength > 0 && lineLength + 1 + word.size() > width) {
                wrapped += '\n';
                lineLength = 0;
            } else if (lineLength > 0) {
                wrapped += ' ';
                ++lineLength;
            }
            wrapped += word;
            lineLength += word.size();
        }
        return wrapped;
    }
};

// A range check that leaves the placeholder as it is; the help says the range.
CLI::Validator Between(double low, double high) { return CLI::Range(low, high).description(""); }

// Levenshtein distance using one row and a saved diagonal. "--devce" against "--device" gives 1,
// since one insertion makes them equal.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deletion (the cell above + 1), insertion (the cell to the left
            // + 1) and substitution or match (the diagonal + 0 or 1).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean --device?)" for the first unknown option close to a known
// one. The option library (2.1) offers no such suggestion of its own.
std::string Suggestion(const CLI::App& app, const std::vector<std::string>& unknown) {
    // Only the first unknown word starting with "--" is considered; short options and stray words
    // get no suggestion.
    const auto option = std::find_if(unknown.begin(), unknown.end(),
                                     [](const std::string& word) { return word.rfind("--", 0) == 0; });
    if (option == unknown.end()) return "";
    const std::string typed = option->substr(0, option->find('='));
    std::string best;
    // Only distances of 0 to 2 are taken. A strictly smaller distance replaces the best, so on a
    // tie the option registered first wins.
    std::size_t bestDistance = 3;  // further than two edits is another word
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            const std::size_t distance = EditDistance(typed, "--" + name);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = "--" + name;
            }
        }
    }
    return best.empty() ? "" : " (did you mean " + best + "?)";
}

// What a person sees: colour, and a check that the image is the one meant.
void AddPersonOptions(CLI::App& app, CommandLine& line) {
    // Accepted in any case, so "ALWAYS" maps to Always; the empty description keeps the library's
    // list out of the help.
    const std::map<std::string, ColourChoice> colours{
        {"auto", ColourChoice::Auto}, {"always", ColourChoice::Always}, {"never", ColourChoice::Never}};
    app.add_option("--color", line.colour,
                   "colour the verdicts and failed devices: auto (the default: on a terminal, "
                   "unless NO_COLOR is set), always (stderr too when it is not a terminal; "
                   "stdout's texts are never coloured off a terminal) or never")
        ->type_name("WHEN")
        ->transform(CLI::CheckedTransformer(colours, CLI::ignore_case).description(""));
    app.add_option("--expect-sha256", line.expectSha256,
                   "refuse, sending nothing (exit status 4), an image whose SHA-256 is not HEX")
        ->type_name("HEX")
        ->transform(CLI::Validator(
            [](std::string& hex) {
                // Validity is decided on the text as typed. It is then lowercased in place, so the
                // stored value is always lower-case hex and compares with a lower-case digest. An
                // empty returned string means accepted.
                const bool ok = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](unsigned char c) {
                                    return std::isxdigit(c) != 0;
                                });
                std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
                return ok ? std::string() : std::string("a SHA-256 is 64 hexadecimal digits");
            },
            ""));
}

// The search's options, and which of the others each rules out.
void AddSearchOptions(CLI::App& app, SearchOptions& search, std::string& expectDevicesFrom,
                      CLI::Option* file, CLI::Option* devices, CLI::Option* devicesFrom) {
    // The flag writes straight into SearchOptions; these option pointers are kept only to declare
    // exclusions below.
    CLI::Option* scan = app.add_flag("--scan", search.scan,
                                     "list every device that answers the search, and update none");
    app.add_option("--wait", search.waitSeconds, "with --scan, --all, --expect-devices, --dry-run or --skip-current: how long to listen for answers (default 3, at most 60)")
        ->type_name("SECONDS")
        ->check(Between(0.1, 60.0));
    CLI::Option* interface = app.add_option(
        "--interface", search.interface,
        "search on this interface only, by its subnet's broadcast address; 'all': on every "
        "interface that can broadcast")->type_name("IFACE");
    CLI::Option* oneDevice = app.add_flag(
        "--one-device", search.oneDevice,
        "refuse to update when more than one device answers (waits 500 ms more for others)");
    CLI::Option* all = app.add_flag("--all", search.all,
                                    "update every device that --scan would list, all at once");
    CLI::Option* expected = app.add_option(
        "--expect-devices", expectDevicesFrom,
        "the devices the search may find (format of --devices-from); when another host answers, "
        "nothing is sent to any device; with --all, a listed device that does not answer is not found")
        ->type_name("FILE");
    // The library enforces each exclusion in both directions, so a pair needs declaring only once.
    expected->excludes(scan);
    scan->excludes(file);
    oneDevice->excludes(scan)->excludes(all);
    all->excludes(scan);
    // An explicit device list rules out every search option, and only in the discovery edition,
    // since this function is called only there.
    devices->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all)->excludes(expected);
    devicesFrom->excludes(interface)->excludes(oneDevice)->excludes(scan)->excludes(all)->excludes(expected);
}

void AddUnattendedOptions(CLI::App& app, UnattendedOptions& options, bool& history) {
    // The lower bound of 1 ms keeps a zero or negative timeout out.
    app.add_option("--timeout", options.timeoutSeconds,
                   "end the whole run after SECONDS as if interrupted, with exit status 124")
        ->type_name("SECONDS")
        ->check(Between(0.001, 1e6));
    app.add_option("--report", options.reportPath,
                   "at the end, write one JSON document of the run to FILE, atomically (described "
                   "in /usr/share/doc/korvane/json-report.md); a report already there is removed as "
                   "the run begins, and a FILE that is not a regular file is refused")
        ->type_name("FILE");
    app.add_option("--label", options.label, "a name for this run, carried in the JSON and the report")
        ->type_name("TEXT");
    app.add_flag("--dry-run", options.dryRun,
                 "read and check the image, find the devices, and say what would be written, "
                 "without connecting to any device");
    app.add_flag("--no-cut", options.noCut,
                 "refuse (exit 4) a file longer than 524288 bytes instead of cutting it");
    CLI::Option* ledger = app.add_option("--ledger", options.ledgerPath,
                                         "record every device's run in the SQLite database "
                                         "FILE (described in /usr/share/doc/korvane/ledger.md)")
                              ->type_name("FILE");
    app.add_flag("--skip-current", options.skipCurrent,
                 "with --ledger: skip a device whose last run wrote this image into the same unit");
    app.add_flag("--history", history,
                 "print the ledger's entries, newest first (with --device: that device's), and update "
                 "nothing")
        ->needs(ledger);
}

}  // namespace

// Describes where the search broadcasts: the limited broadcast address when no interface is given,
// every interface for "all", otherwise the named one.
std::string SearchOptions::Where() const {
    if (interface.empty()) return "by broadcast to 255.255.255.255";
    if (interface == "all") return "on every interface";
    return "on " + interface;
}

bool ParseCommandLine(const Program& program, int argc, char** argv, CommandLine& line,
                      int& exitStatus) {
    const bool discovery = program.edition == Edition::Discovery;
    CLI::App app("Writes a firmware image into a device on the local network.", program.name);
    app.formatter(std::make_shared<PlainHelp>());
    // This width also sets the description width in PlainHelp::make_option_desc.
    app.get_formatter()->column_width(26);
    app.set_version_flag("--version", std::string(program.name) + " " + program.version +
                                          "\nPart of Korvane " + program.packageVersion +
                                          "; the fourth number names the edition (1 direct, 2 "
                                          "discovery),\nas in the Windows programs' version resources.");
    CLI::Option* devices =
        app.add_option("-d,--device", line.devices,
                       "the device's IPv4 address or host name, instead of " +
                           std::string(discovery ? "the broadcast search" : "the built-in address") +
                           "; given several times, all of them are updated at once")
            ->type_name("ADDR")
            ->allow_extra_args(false);
    CLI::Option* devicesFrom = app.add_option(
        "--devices-from", line.devicesFrom,
        "update every device listed in FILE (one address or host name a line, # starts a comment; "
        "- reads stdin)")->type_name("FILE");
    app.add_option("--jobs", line.jobs, "with several devices: how many are updated at once (1 to "
                                        "1024, default 64)")
        ->type_name("N")
        ->check(Between(1, 1024));
    std::string jsonVolume;
    // Given as a bare --json, the flag stores the default inside the braces, "events"; given as
    // --json=VALUE, the check below admits only "events" or "results".
    app.add_flag("--json{events}", jsonVolume,
                 "newline-delimited JSON events on stdout instead of the texts (see JSON EVENTS in "
                 "the manual page); --json=results: only the start, device, result and summary events")
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& volume) {
                return volume == "events" || volume == "results" ? std::string()
                                                                 : std::string("--json=results is the only value");
            },
            "", ""));
    AddUnattendedOptions(app, line.unattended, line.history);
    app.add_flag("-q,--quiet", line.quiet,
                 "nothing on stdout until the verdict, even on a terminal; then the verdict only");
    CLI::Option* file = app.add_option("FILE", line.file, "the firmware image")->type_name("");
    AddPersonOptions(app, line);
    if (discovery) {
        AddSearchOptions(app, line.search, line.unattended.expectDevicesFrom, file, devices, devicesFrom);
    }
    app.footer(Details(program.edition) + ExitStatuses(program.edition));
    // Help and version are thrown as exceptions; app.exit prints them and returns their status.
    // Unknown arguments get a suggestion appended from the words the library left over.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        exitStatus = app.exit(help);
        return false;
    } catch (const CLI::CallForVersion& version) {
        exitStatus = app.exit(version);
        return false;
    } catch (const CLI::ExtrasError& error) {
        exitStatus = UsageError(program, error.what() + Suggestion(app, app.remaining()));
        return false;
    } catch (const CLI::ParseError& error) {
        exitStatus = UsageError(program, error.what());
        return false;
    }
    // The volume has the three outcomes Off, Results and Events; an empty string means the flag
    // was not given.
    line.json = !jsonVolume.empty();
    line.jsonVolume = jsonVolume.empty()           ? JsonVolume::Off
                      : jsonVolume == "results" ? JsonVolume::Results
                                                : JsonVolume::Events;
    // Each --device name must pass AcceptedName; the first one refused ends parsing with its
    // reason.
    for (const std::string& name : line.devices) {
        std::string why;
        if (!AcceptedName(name, why)) {
            exitStatus = UsageError(program, "--device: " + why);
            return false;
        }
    }
    // --history returns before the remaining checks, so it needs no FILE and may be combined with
    // --json or --quiet.
    if (line.history) return true;
    // This check repeats the rule in the program's own words, giving the message "--skip-current
    // needs --ledger".
    if (line.unattended.skipCurrent && line.unattended.ledgerPath.empty()) {
        exitStatus = UsageError(program, "--skip-current needs --ledger");
        return false;
    }
    // Only discovery has --wait, and app.count tells a given --wait from its default. It is
    // refused unless one of the runs that listen for answers applies.
    if (discovery && app.count("--wait") > 0 && !line.search.scan && !line.SearchesFirst() &&
        !line.Fleet()) {
        exitStatus = UsageError(program, "--wait needs --scan, --all, --expect-devices, --dry-run or --skip-current");
        return false;
    }
    // --scan is the only case in which FILE may be left out.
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

// The message names the program twice, once as the prefix and once in the hint to run --help.
int UsageError(const Program& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program.name, why.c_str(),
                 program.name);
    return kExitUsage;
}

}  // namespace korvane::cli
