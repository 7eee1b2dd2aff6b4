// The native front ends' arguments.
#pragma once

#include <string>
#include <vector>

#include "cli/Colour.h"
#include "cli/FleetEngine.h"
#include "cli/Program.h"

namespace korvane::cli {

// The discovery edition's own options; the direct edition has none of them.
struct SearchOptions {
    bool scan = false;
    double waitSeconds = 3;
    std::string interface;  // empty: 255.255.255.255; "all": every interface
    bool oneDevice = false;
    bool all = false;  // every device that a scan lists

    // Where the search goes, as a person says it: "on eth0".
    std::string Where() const;
};

// For runs nobody watches: limits, checks, and what is kept afterwards.
struct UnattendedOptions {
    double timeoutSeconds = 0;      // the whole run; 0: no limit
    std::string expectDevicesFrom;  // the devices a search may update; empty: any
    std::string reportPath;         // one JSON document at the end
    std::string label;
    bool dryRun = false;
    bool noCut = false;             // refuse a longer image instead of cutting it
    std::string ledgerPath;
    bool skipCurrent = false;
};

enum class JsonVolume { Off, Events, Results };

struct CommandLine {
    std::vector<std::string> devices;  // none: the edition's own way of finding it
    std::string devicesFrom;           // a file of them, one a line; "-": stdin
    int jobs = kDefaultJobs;           // devices updated at once, at most
    std::string file;
    bool json = false;
    JsonVolume jsonVolume = JsonVolume::Off;
    bool quiet = false;
    SearchOptions search;
    UnattendedOptions unattended;
    bool history = false;  // print the ledger instead of updating
    // What a person sees.
    ColourChoice colour = ColourChoice::Auto;
    std::string expectSha256;  // empty: any image

    // More than one device, or a list of them: a fleet.
    bool Fleet() const { return devices.size() > 1 || !devicesFrom.empty() || search.all; }
    // A single device decided on before its run (checked against the list,
    // left alone, or only named) goes a fleet's way, as a fleet of one: a
    // search for it listens for every answer within the wait first.
    bool SearchesFirst() const {
        return !unattended.expectDevicesFrom.empty() || unattended.dryRun || unattended.skipCurrent;
    }
    // An update, or a dry run, that ends in a --report; --scan and --history write none.
    bool WritesReport() const { return !unattended.reportPath.empty() && !search.scan && !history; }
};

// Parses argv with the options `program` has; on a request for help or the
// version, or on a usage error, prints what is due and returns false with
// the exit status in `exitStatus`.
bool ParseCommandLine(const Program& program, int argc, char** argv, CommandLine& line,
                      int& exitStatus);

// Says on stderr what is wrong with the command line and where the options
// are described; returns the usage exit status.
int UsageError(const Program& program, const std::string& why);

}  // namespace korvane::cli
