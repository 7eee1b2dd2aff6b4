// The native front ends' arguments.
#pragma once

#include <string>
#include <vector>

#include "cli/Colour.h"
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

struct CommandLine {
    std::vector<std::string> devices;  // none: the edition's own way of finding it
    std::string devicesFrom;           // a file of them, one a line; "-": stdin
    int jobs = 64;                     // devices updated at once, at most
    std::string file;
    bool json = false;
    bool quiet = false;
    SearchOptions search;
    // What a person sees.
    ColourChoice colour = ColourChoice::Auto;
    std::string expectSha256;  // empty: any image

    // More than one device, or a list of them: a fleet.
    bool Fleet() const { return devices.size() > 1 || !devicesFrom.empty() || search.all; }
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
