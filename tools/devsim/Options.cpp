/*
 * Defines the command line with CLI11. Each option's callback parses its word as soon as CLI11
 * reads it, into Options or, for what makes up the devices, into DeviceParts. After parsing,
 * CheckTogether() refuses stray words and lets PutDevicesTogether() build Options::devices from
 * the parts. It then refuses combinations the emulator cannot serve. Every refusal is a
 * CLI::ValidationError, which ParseOptions() catches along with CLI11's own parse errors and turns
 * into a message, the help and the usage exit status.
 */
#include "tools/devsim/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "tools/devsim/AddressText.h"
#include "tools/devsim/ExitStatus.h"
#include "tools/devsim/OptionValues.h"

namespace korvane::devsim {
namespace {

// The name shown in the help and at the front of every error line.
constexpr char kProgram[] = "korvane-devsim";
// Wide enough for the longest option with its value, so that every
// description starts in the same column.
constexpr std::size_t kHelpColumn = 26;

constexpr char kDescription[] =
    "Plays the device for korvane and korvane-direct: takes the firmware image\n"
    "block by block over TCP, checks every byte of every message, and answers.\n"
    "Each protocol violation is reported on stderr and ends its connection.\n"
    "Given several addresses, it plays a device on each, all at the same time.";

// Each heading ends in a colon on a line of its own, and each example is
// a line of its own, short enough that a manual page keeps it on one line:
// help2man makes the headings sections and leaves the examples whole. No
// line of the examples may start with a dash after its indent: the bash
// completion and help2man take such lines for options. The fault kinds are
// listed under headings that the options name ("see Faults"), where the
// bash completion finds them.
constexpr char kFooter[] =
    "Faults:\n"
    "  none          no fault\n"
    "  refuse        refuse every connection (needs CAP_NET_RAW to notice the\n"
    "                attempts)\n"
    "  unresponsive  accept no connection and answer no SYN, so that connecting\n"
    "                runs into its time limit (attempts are shown given\n"
    "                CAP_NET_RAW; not with --once)\n"
    "  close         close instead of answering\n"
    "  split         answer in two writes with a pause\n"
    "  wrong-token   answer without the acknowledgement token\n"
    "  short         answer with 83 bytes\n"
    "  long          answer with 85 bytes\n"
    "  silent        never answer, keep the connection open\n"
    "\n"
    "Search faults:\n"
    "  silent        nothing\n"
    "  empty         a 0-byte datagram\n"
    "  oversize      a 2000-byte datagram\n"
    "  several       three datagrams\n"
    "\n"
    "Exit status:\n"
    "  0   no protocol violation seen\n"
    "  1   violations seen\n"
    "  2   runtime error\n"
    "  64  usage error\n"
    "A connection dropped at the idle limit is reported on stderr but is no\n"
    "violation. SIGINT or SIGTERM ends the emulator; the image of a connection\n"
    "still open is written out first. Its messages go to stderr; stdout stays\n"
    "empty.\n"
    "\n"
    "Examples:\n"
    "A dry run by hand: in one shell\n"
    "    korvane-devsim --once --output received.bin\n"
    "and in another\n"
    "    korvane-direct --device 127.0.0.1 fw.bin\n"
    "    cmp fw.bin received.bin\n"
    "\n"
    "An update that fails at block 100, as the device never answers it:\n"
    "    korvane-devsim --once --fault silent --fault-block 100\n"
    "\n"
    "Four devices on loopback, the third never answering its block 10, each\n"
    "image landing in received/ADDR.bin; one korvane-direct updates all four\n"
    "at once:\n"
    "    korvane-devsim --output-dir received --bind 127.0.0.10-127.0.0.13 \\\n"
    "        --device-fault 127.0.0.12=silent:10\n"
    "    korvane-direct --devices-from devices.txt fw.bin\n"
    "where devices.txt names 127.0.0.10 to 127.0.0.13, one a line.\n"
    "\n"
    "Discovery sends its search to every machine on the network. To try it on\n"
    "loopback alone, start a shell in a network namespace of its own (as root),\n"
    "and in it bring loopback up and send the broadcast over it:\n"
    "    unshare -n bash\n"
    "    ip link set lo up\n"
    "    ip route add 255.255.255.255/32 dev lo src 127.0.0.1\n"
    "    korvane-devsim --discovery --once --output received.bin &\n"
    "    korvane fw.bin\n"
    "With --discovery and several --bind addresses, every device answers the\n"
    "search and korvane updates the first to answer; korvane --all updates\n"
    "them all. Several emulators, each on addresses of its own, may run side\n"
    "by side: each one sees every search.";

// What the devices are made of, gathered before they can be put together.
struct DeviceParts {
    // Every --bind address in the order given, ranges expanded.
    std::vector<in_addr> addresses;
    // Empty when --output was not given.
    std::string output;
    std::string outputDir;
    // The --fault plan, which every device starts from.
    Fault fault;
    // The --device-fault plans, checked and applied only once every device exists.
    std::vector<std::pair<in_addr, Fault>> deviceFaults;
};

// A command line the emulator cannot run with. CLI11 passes an error thrown
// by an option's callback on unchanged, so its text is the one shown.
[[noreturn]] void Refuse(const std::string& why) { throw CLI::ValidationError(why); }

// An option with a value, which `take` stores, or returns false for. It is
// taken as soon as it is read, so that the first bad word is the one named.
void AddValue(CLI::App& app, const std::string& name, const std::string& placeholder,
              const std::string& help, std::function<bool(const std::string&)> take) {
    // trigger_on_parse() runs the callback as each occurrence is read, so a repeated option such
    // as --bind is taken every time.
    app.add_option_function<std::string>(
           name,
           [name, take](const std::string& value) {
               // Thrown from inside the callback, so parsing stops at this word.
               if (!take(value)) Refuse("bad value for " + name + ": " + value);
           },
           help)
        ->type_name(placeholder)
        ->trigger_on_parse();
}

// A whole number from `low` to `high`, into `target`.
template <typename Number>
std::function<bool(const std::string&)> NumberInto(long low, long high, Number& target) {
    // `target` is held by reference, so it must outlive the parse; the callers pass fields of the
    // Options that ParseOptions() fills.
    return [low, high, &target](const std::string& text) {
        long number = 0;
        if (!ParseNumber(text, low, high, number)) return false;
        target = static_cast<Number>(number);
        return true;
    };
}

std::function<bool(const std::string&)> NameInto(std::string& target) {
    return [&target](const std::string& text) {
        target = text;
        // The word is stored even when empty, but an empty one is then refused.
        return !text.empty();
    };
}

void AddOptions(CLI::App& app, Options& options, DeviceParts& parts) {
    AddValue(app, "--bind", "ADDR",
             "address of a device, listening on TCP (default\n"
             "127.0.0.1); FIRST-LAST for every address from\n"
             "FIRST to LAST; may be given again, for at most 1024\n"
             "devices",
             [&parts](const std::string& text) {
                 std::uint32_t first = 0;
                 std::uint64_t count = 0;
                 if (!ParseAddressRange(text, first, count)) return false;
                 if (parts.addresses.size() + count > kMaxDevices) {
                     Refuse("more than " + std::to_string(kMaxDevices) + " devices");
                 }
                 for (std::uint64_t k = 0; k < count; ++k) {
                     // first + k never passes the range's last address, so it fits 32 bits.
                     parts.addresses.push_back(in_addr{htonl(static_cast<std::uint32_t>(first + k))});
                 }
                 return true;
             });
    AddValue(app, "--port", "N", "TCP port of every device (default 9600)",
             NumberInto(1, 65535, options.port));
    AddValue(app, "--output", "FILE",
             "image received over a connection, written when it\n"
             "ends if at least one block came (default\n"
             "korvane-received.bin); checked for writing at start;\n"
             "one device only",
             NameInto(parts.output));
    AddValue(app, "--output-dir", "DIR",
             "instead of --output: each device's image in\n"
             "DIR/ADDR.bin; needed with several devices; made if\n"
             "missing",
             NameInto(parts.outputDir));
    app.add_flag("--once", options.once,
                 "serve exactly one TCP connection on each device,\n"
                 "then exit");
    AddValue(app, "--fault", "KIND",
             "misbehave at block K as KIND says (see Faults),\n"
             "unless --device-fault says else",
             [&parts](const std::string& text) { return ParseTcpFault(text, parts.fault.kind); });
    AddValue(app, "--fault-block", "K",
             "the block the fault hits, counted from 1 (default\n"
             "1), or last: the block that ends the image, short or\n"
             "filling the largest image (a full block ending a\n"
             "smaller image cannot be told from any other)",
             [&parts](const std::string& text) { return ParseFaultBlock(text, parts.fault.block); });
    AddValue(app, "--device-fault", "PLAN",
             "the device at ADDR plays its own fault, PLAN being\n"
             "ADDR=KIND or ADDR=KIND:K, K the block it hits\n"
             "(default 1, or last); once for each device at most",
             [&parts](const std::string& text) {
                 in_addr address{};
                 Fault fault;
                 if (!ParseDeviceFault(text, address, fault)) return false;
                 // Duplicates, and addresses no --bind gave, are refused later, once every --bind
                 // is in.
                 parts.deviceFaults.emplace_back(address, fault);
                 return true;
             });
    AddValue(app, "--extra-answer-after", "K",
             "after the answer to block K, send one more right\n"
             "answer nobody asked for; 0: one as soon as the\n"
             "connection is accepted, before any block. Goes\n"
             "with --fault",
             NumberInto(0, kNoExtraAnswer - 1L, options.extraAnswerAfter));
    AddValue(app, "--split-pause-ms", "N", "pause between the two writes of split (default 200)",
             NumberInto(0, 600000, options.splitPauseMs));
    AddValue(app, "--delay-ms", "N", "pause before every answer of every device (default 0)",
             NumberInto(0, 600000, options.delayMs));
    AddValue(app, "--idle-limit", "S",
             "drop a connection that sends nothing for S seconds,\n"
             "so that the next one in the device's queue gets\n"
             "served (default 30; decimals allowed; 0: never)",
             [&options](const std::string& text) {
                 // Up to 86400 s, that is 86,400,000 ms, which fits the int; "0" gives 0, for no
                 // limit.
                 return ParseSeconds(text, 86400, options.idleLimitMs);
             });
    app.add_flag("--discovery", options.discovery,
                 "also answer the discovery search on UDP: each device\n"
                 "the search is meant for answers, from its own\n"
                 "address; a broadcast is meant for the devices on the\n"
                 "network it came in on");
    AddValue(app, "--udp-bind", "ADDR",
             "UDP address the searches come to (default 0.0.0.0:\n"
             "the broadcast and each device's own address)",
             [&options](const std::string& text) { return ParseAddress(text, options.udpBindAddress); });
    AddValue(app, "--udp-port", "N", "UDP port (default 64536)", NumberInto(1, 65535, options.udpPort));
    AddValue(app, "--udp-fault", "KIND",
             "answer a search as KIND says (see Search faults)",
             [&options](const std::string& text) { return ParseUdpFault(text, options.udpFault); });
    AddValue(app, "--search-window-ms", "N",
             "answer only the first search from a sender in N ms,\n"
             "as some devices do (default 0: answer every search)",
             NumberInto(0, 600000, options.searchWindowMs));
    AddValue(app, "--udp-log", "FILE",
             "append one line per datagram received, as\n"
             "SRC_IP:SRC_PORT -> DST_IP:DST_PORT LEN ok|bad;\n"
             "with several devices, followed by \"answered by\" and\n"
             "the addresses of the devices that answered it, if any",
             NameInto(options.udpLog));
    AddValue(app, "--ready-file", "FILE", "create FILE once every socket is bound",
             NameInto(options.readyFile));
    app.add_flag("--quiet", options.quiet,
                 "report only what makes the exit status non-zero:\n"
                 "violations and runtime errors");
}

bool Same(in_addr a, in_addr b) { return a.s_addr == b.s_addr; }

// Refuses the parts that do not make a fleet.
void PutDevicesTogether(DeviceParts& parts, Options& options) {
    // No --bind at all gives one device on 127.0.0.1.
    if (parts.addresses.empty()) parts.addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});
    std::vector<std::uint32_t> sorted;
    for (const in_addr address : parts.addresses) sorted.push_back(ntohl(address.s_addr));
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        Refuse("--bind gives " + AddressText(in_addr{htonl(*twice)}) + " twice");
    }
    if (!parts.outputDir.empty() && !parts.output.empty()) {
        Refuse("--output and --output-dir do not go together");
    }
    // With one device and neither option, the default file name below is used.
    if (parts.outputDir.empty() && parts.addresses.size() > 1) {
        Refuse("several devices need --output-dir, for an image each");
    }
    options.outputDir = parts.outputDir;
    for (const in_addr address : parts.addresses) {
        Device device;
        device.address = address;
        // Every device starts from the --fault plan; a --device-fault replaces it below.
        device.fault = parts.fault;
        if (!parts.outputDir.empty()) {
            // "out" and "out/" both give out/127.0.0.1.bin.
            const char* separator = parts.outputDir.back() == '/' ? "" : "/";
            device.output = parts.outputDir + separator + AddressText(address) + ".bin";
        } else {
            device.output = parts.output.empty() ? "korvane-received.bin" : parts.output;
        }
        options.devices.push_back(device);
    }
    for (std::size_t i = 0; i < parts.deviceFaults.size(); ++i) {
        const auto& [address, fault] = parts.deviceFaults[i];
        const std::string text = AddressText(address);
        // Each plan is compared with the ones before it, so the second of two for one address is
        // the one refused.
        for (std::size_t j = 0; j < i; ++j) {
            if (Same(parts.deviceFaults[j].first, address)) {
                Refuse("--device-fault gives " + text + " twice");
            }
        }
        const auto device = std::find_if(options.devices.begin(), options.devices.end(),
                                         [&](const Device& d) { return Same(d.address, address); });
        if (device == options.devices.end()) {
            Refuse("--device-fault names " + text + ", which no --bind gives");
        }
        // Replaces the whole plan taken from --fault, kind and block alike.
        device->fault = fault;
    }
}

// Refuses what the options say together and the emulator cannot do.
void CheckTogether(CLI::App& app, DeviceParts& parts, Options& options) {
    // Words CLI11 could not place: the emulator takes no arguments.
    if (!app.remaining().empty()) {
        // allow_extras() leaves unknown words here instead of failing; only the first one is
        // named.
        const std::string word = app.remaining().front();
        // "--foo" gives "unknown option --foo", and "x" gives "unexpected argument x".
        Refuse((word.rfind("--", 0) == 0 ? "unknown option " : "unexpected argument ") + word);
    }
    // Run after the stray words, so a mistyped option is named before any complaint about the
    // devices.
    PutDevicesTogether(parts, options);
    const bool anyUnresponsive =
        std::any_of(options.devices.begin(), options.devices.end(),
                    [](const Device& d) { return d.fault.kind == TcpFault::Unresponsive; });
    // An unresponsive device accepts no connection, so --once would never see its one connection.
    if (options.once && anyUnresponsive) {
        Refuse("--once does not go with an unresponsive device, which serves no connection");
    }
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, int& exitStatus) {
    CLI::App app(kDescription, kProgram);
    app.set_help_flag("--help", "show this text");
    // Unknown words are kept for CheckTogether(), which names them in its own wording.
    app.allow_extras();
    app.get_formatter()->column_width(kHelpColumn);
    app.footer(kFooter);
    DeviceParts parts;
    AddOptions(app, options, parts);
    try {
        app.parse(argc, argv);
        // Inside the try: its ValidationError is a CLI::ParseError, so it is reported like CLI11's
        // own errors.
        CheckTogether(app, parts, options);
    } catch (const CLI::CallForHelp& help) {
        // --help prints the help and leaves with the status CLI11 gives for it; false tells main()
        // not to serve.
        exitStatus = app.exit(help);
        return false;
    } catch (const CLI::ParseError& error) {
        // CLI11 takes any next word for a value, so only the last word can
        // be an option that lacks one ("--output" or "--output=").
        const std::string last = argv[argc - 1];
        // "--output=" as the last word gives "--output needs a value"; any other error keeps
        // CLI11's text.
        const std::string why = dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr
                                    ? last.substr(0, last.find('=')) + " needs a value"
                                    : error.what();
        // The reason, then the whole help, both on stderr.
        std::fprintf(stderr, "%s: %s\n%s", kProgram, why.c_str(), app.help().c_str());
        exitStatus = kExitUsage;
        return false;
    }
    return true;
}

}  // namespace korvane::devsim
